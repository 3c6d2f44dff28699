#!/usr/bin/env bash
# The bash completion of the sorvel program: it registers itself, completes what each
# position takes, and knows every command and option that the program's --help lists.
#
#   CompletionTest.sh COMPLETION PROGRAM
set -euo pipefail
completion=$(realpath "$1")
program=$(realpath "$2")
failures=0

# shellcheck source=/dev/null
source "$completion"
registered=$(complete -p sorvel)
[[ $registered == *"-F _sorvel"*" sorvel" ]] || { echo "not registered: $registered"; exit 1; }

# Completes the words given (the last one being completed) and prints the choices.
choices() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _sorvel 2>/dev/null
    [[ ${#COMPREPLY[@]} -eq 0 ]] || printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}
expect() {
    local wanted=$1
    shift
    local got
    got=$(choices "$@")
    if [[ $got != "$wanted" ]]; then
        echo "FAILED: sorvel ${*:2}: got '$got', expected '$wanted'"
        failures=$((failures + 1))
    fi
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
touch data.sv other.sv
expect "ls " sorvel l
expect "copy " sorvel --module m.so co
expect "--help --keep-later --module --split-links --version --wait " sorvel --
expect "--force " sorvel new --f
expect "--json " sorvel ls --j
expect "--at " sorvel write data.sv s --a
expect "data.sv " sorvel cat d
expect "" sorvel cat data.sv ""
expect "u16 u32 u64 u8 " sorvel read data.sv s u
expect "hex: " sorvel read data.sv s u8 h
expect "counted: " sorvel write data.sv s --at 0 c
expect "other.sv " sorvel merge data.sv o
expect "data.sv other.sv " sorvel put data.sv s ""
expect "" sorvel write data.sv s --at ""
expect "" sorvel --wait ""
expect "data.sv " sorvel --wait 5 cat d
expect "--dry-run " sorvel merge --d
expect "--dry-run " sorvel copy --dr
expect "--keep-later " sorvel rm --k
expect "--order " sorvel diff --o
expect "--dot " sorvel tree --do
expect "data.sv other.sv " sorvel diff data.sv ""
expect "copy " sorvel help co
expect "" sorvel help ls ""
# A folder where export and import take one, and no file there.
mkdir folder
touch file.sv
expect "folder " sorvel import data.sv f
expect "folder " sorvel export data.sv f
rm file.sv
rmdir folder

options() { "$program" "$@" --help | sed -n '/^Options:/,/^$/p' | grep -o -- '--[a-z][a-z-]*' | sort -u; }
# Every command that --help lists, and the program's options, and nothing else.
commands=$("$program" --help | sed -n 's/^  \([a-z][a-z]*\)  .*/\1/p')
[[ $(wc -w <<<"$commands") -ge 12 ]] || { echo "too few commands in --help: $commands"; exit 1; }
# The completion's own list holds them in the table's order, as --help gives them.
listed=$(sed -n 's/^ *local commands="\(.*\)"$/\1/p' "$completion")
[[ $listed == "$(tr '\n' ' ' <<<"$commands" | sed 's/ $//')" ]] ||
    { echo "the completion lists '$listed', the program '$(tr '\n' ' ' <<<"$commands")'"; exit 1; }
expect "$(printf '%s\n' $commands $(options) --version | sort -u | tr '\n' ' ')" sorvel ""
# Every long option that a --help lists: the program's own first, then each command's,
# which also takes the program's (they fall through) but --version.
global=$(options)
expect "$(tr '\n' ' ' <<<"$global")" sorvel --
for command in $commands; do
    wanted=$( (options "$command"; grep -v -- --version <<<"$global") | sort -u | tr '\n' ' ')
    expect "$wanted" sorvel "$command" --
done

[[ $failures -eq 0 ]] || exit 1
echo "completion: ok"
