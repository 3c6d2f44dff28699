#!/usr/bin/env bash
# The README's walkthrough ("Working with store files"), run as it stands, line by line,
# in an empty folder that holds only a copy of README.md: every step works and uses no
# file that an earlier step did not make.
#
#   ReadmeTest.sh README PROGRAM
set -euo pipefail
readme=$(realpath "$1")
program=$(realpath "$2")

steps=$(awk '/^## Working with store files/ { section = 1; next }
             section && /^```sh/ { block = 1; next }
             block && /^```/ { exit }
             block { print }' "$readme")
[[ $(wc -l <<<"$steps") -ge 5 ]] || { echo "no walkthrough found in $readme"; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
ln -s "$program" "$scratch/bin/sorvel"
cp "$readme" "$scratch/README.md"
cd "$scratch"
while IFS= read -r step; do
    command=${step%%#*}
    [[ -n ${command// /} ]] || continue
    echo "\$ $command"
    if ! PATH="$scratch/bin:$PATH" bash -euo pipefail -c "$command"; then
        echo "FAILED: $command"
        exit 1
    fi
done <<<"$steps"
echo "walkthrough: ok"
