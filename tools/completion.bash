# Completion of the sorvel program's commands, options, types and files for bash;
# installed as share/bash-completion/completions/sorvel, where bash-completion loads it.
_sorvel() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    # The commands in the order of the table of commands (tools/commands/CommandTable.cpp),
    # which the test of this file holds it to.
    local commands="new put write rm version merge copy import ls cat dump read check tree stat export view diff help"
    local command="" i nArgument=0 bEnded=""
    # The program's options, which every command takes too.
    local global="--module --wait --keep-later --split-links"
    # The command is the first word that is neither an option nor the value of --module,
    # --at, --wait or --port; the arguments after it are counted to tell a file from a name, a
    # type or a folder.
    for ((i = 1; i < COMP_CWORD; i++)); do
        local word=${COMP_WORDS[i]}
        if [[ -z $bEnded && $word == --module ]]; then
            ((i++))
        elif [[ -z $bEnded && ($word == --at || $word == --wait || $word == --port) ]]; then
            ((i++))
        elif [[ -z $bEnded && $word == -- ]]; then
            bEnded=1
        elif [[ -z $bEnded && $word == -* ]]; then
            :
        elif [[ -z $command ]]; then
            command=$word
        else
            ((nArgument++))
        fi
    done

    if [[ $prev == --module ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
        return
    fi
    if [[ $prev == --at || $prev == --wait || $prev == --port ]]; then
        COMPREPLY=()
        return
    fi
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands $global --version --help" -- "$cur"))
        return
    fi
    if [[ -z $bEnded && $cur == -* ]]; then
        local options="--help $global"
        case $command in
            new) options+=" --force" ;;
            ls | stat) options+=" --json" ;;
            write | read) options+=" --at" ;;
            merge | copy) options+=" --dry-run" ;;
            diff) options+=" --json --quiet --order" ;;
            tree) options+=" --dot --saved --loaded" ;;
            view) options+=" --port --open" ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    # Files where a command takes one; types and values where write and read take them;
    # nothing for stream names, which only the file knows.
    local bFile=""
    case $command in
        help)
            ((nArgument == 0)) && COMPREPLY=($(compgen -W "$commands" -- "$cur"))
            return
            ;;
        merge | copy | diff | view) bFile=1 ;;
        export | import)
            if ((nArgument == 1)); then
                COMPREPLY=($(compgen -d -- "$cur"))
                return
            fi
            ;;
        put) ((nArgument == 0 || nArgument == 2)) && bFile=1 ;;
        read)
            if ((nArgument >= 2)); then
                COMPREPLY=($(compgen -W "u8 u16 u32 u64 i32 text counted hex:" -- "$cur"))
                [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == hex: ]] && compopt -o nospace
                return
            fi
            ;;
        write)
            if ((nArgument >= 2)); then
                COMPREPLY=($(compgen -W "u8: u16: u32: u64: i32: text: counted: hex:" -- "$cur"))
                compopt -o nospace
                return
            fi
            ;;
    esac
    if [[ -n $bFile ]] || ((nArgument == 0)); then
        COMPREPLY=($(compgen -f -- "$cur"))
    else
        COMPREPLY=()
    fi
}
complete -o filenames -o bashdefault -F _sorvel sorvel
