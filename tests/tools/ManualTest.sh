#!/usr/bin/env bash
# The manual page made from doc/cli.md: it renders without a warning, man finds its
# name line, it carries the project's version, and it has a section for every command
# that the program's --help lists, under the heading of the group that --help gives it.
#
#   ManualTest.sh PAGE PROGRAM VERSION
set -euo pipefail
page=$1
program=$2
version=$3

warnings=$(zcat -f "$page" | groff -man -Tutf8 -t -ww -z 2>&1)
[[ -z $warnings ]] || { echo "the page renders with warnings:"; echo "$warnings"; exit 1; }

# As man shows it, without the justification's extra blanks.
shown=$(MANWIDTH=80 man -l "$page" 2>&1 | col -bx | tr -s ' ')
grep -q "^NAME$" <<<"$shown" || { echo "no NAME section"; exit 1; }
grep -q "^ sorvel - create, inspect, edit, merge and check store files" <<<"$shown" ||
    { echo "no name line"; echo "$shown" | head; exit 1; }
grep -q "sorvel $version" <<<"$shown" || { echo "the page does not say version $version"; exit 1; }
if command -v lexgrog >/dev/null; then
    lexgrog "$page" | grep -q "sorvel - create" || { echo "lexgrog finds no whatis line"; exit 1; }
fi

missing=""
for command in $("$program" --help | sed -n 's/^  \([a-z][a-z]*\)  .*/\1/p'); do
    grep -q "^ $command [A-Z[]" <<<"$shown" || missing+=" $command"
done
[[ -z $missing ]] || { echo "no section for:$missing"; exit 1; }

# Each group's heading, then its commands' sections before the next group's heading.
misplaced=""
group=""
while IFS= read -r line; do
    if [[ $line =~ ^(Commands|About)[^:]*:$ ]]; then
        group=${line%:}
    elif [[ -n $group && $line =~ ^\ \ ([a-z]+)\ \  ]]; then
        command=${BASH_REMATCH[1]}
        placed=$(awk -v group=" $group" -v command=" $command " '
            $0 == group { inside = 1; next }
            /^ (Commands|About) / { inside = 0 }
            inside && index($0, command) == 1 { found = 1 }
            END { print found ? "yes" : "no" }' <<<"$shown")
        [[ $placed == yes ]] || misplaced+=" $command ($group)"
    elif [[ -z $line ]]; then
        group=""
    fi
done < <("$program" --help)
[[ -z $misplaced ]] || { echo "not under the heading of its group:$misplaced"; exit 1; }
echo "manual: ok"
