#!/usr/bin/env bash
# Fails when a C or C++ file of the project differs from what clang-format makes of it
# with the project's .clang-format, naming each such file. The files are the tracked ones
# in a git checkout; in a tree without git (an unpacked source package) every C or C++
# file outside build/, out/ and hidden folders. Exits 77, which ctest counts as skipped,
# only when there is no clang-format to run.
#
#   CheckFormat.sh SOURCE_DIR CLANG_FORMAT
set -euo pipefail
source_dir=$(realpath "$1")
clang_format=${2:-}

if [[ -z $clang_format || ! -x $clang_format ]]; then
    echo "skipped: no clang-format found (scripts/install-deps installs it)"
    exit 77
fi
cd "$source_dir"

patterns=('*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp')
files=()
top=$(git rev-parse --show-toplevel 2>/dev/null || true)
if [[ -n $top && $(realpath "$top") == "$source_dir" ]]; then
    while IFS= read -r -d '' file; do
        # A tracked file deleted in the work tree is not there to format.
        [[ -f $file ]] && files+=("$file")
    done < <(git ls-files -z -- "${patterns[@]}")
else
    names=()
    for pattern in "${patterns[@]}"; do names+=(-o -name "$pattern"); done
    while IFS= read -r -d '' file; do
        files+=("${file#./}")
    done < <(find . \( -path ./build -o -path ./out -o -path './.*' \) -prune \
                  -o -type f \( "${names[@]:1}" \) -print0 | sort -z)
fi
# An empty list would pass whatever the tree holds.
if [[ ${#files[@]} -eq 0 ]]; then
    echo "no C or C++ files found under $source_dir"
    exit 1
fi

echo "$("$clang_format" --version), ${#files[@]} files"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! "$clang_format" --style=file --dry-run --Werror "${files[@]}" 2>"$log"; then
    mapfile -t unformatted < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' "$log" | sort -u)
    if [[ ${#unformatted[@]} -eq 0 ]]; then
        # clang-format itself failed: a setting it does not know, an unreadable file.
        cat "$log"
        exit 1
    fi
    printf 'differs from clang-format: %s\n' "${unformatted[@]}"
    echo "to format them: clang-format -i --style=file ${unformatted[*]}"
    exit 1
fi
echo "every file is formatted"
