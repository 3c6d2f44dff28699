#!/usr/bin/env bash
# One host source, built for Linux and for Windows against each side's installed SDK,
# gives the same output and saves the same bytes:
#     same-output.sh SOURCE_DIR WINDOWS_BUILD LINUX_BUILD SCRATCH
# Installs both builds into SCRATCH, builds the sample hosts (examples/) with CMake and
# tests/windows/SameBytesHost.cpp with the compilers alone on each side, runs them (the
# Windows side under wine) and compares what they print, line endings aside, and the files they save.
# Exits 77 (skipped) when there is no Linux build to compare with.
set -euo pipefail
src=$(cd "$1" && pwd) win=$(cd "$2" && pwd) linux=$3 scratch=$4

if [ ! -f "$linux/CMakeCache.txt" ]; then
    echo "no Linux build at $linux to compare with: build the dev preset first"
    exit 77
fi
rm -rf "$scratch"
mkdir -p "$scratch/out-linux" "$scratch/out-windows"
cmake --install "$linux" --prefix "$scratch/sdk-linux" >/dev/null
cmake --install "$win" --prefix "$scratch/sdk-windows" >/dev/null

on_windows() {
    # The SDK's bin/ holds every DLL a host needs, the C++ run time's too.
    "$src/scripts/wine-run" --prefix "$win/wine" --path "$scratch/sdk-windows/bin" "$@"
}
faults=0
same() {  # what, linux file, windows file
    if ! cmp -s "$2" "$3"; then
        echo "differs: $1"
        diff <(od -An -tx1 -v "$2") <(od -An -tx1 -v "$3") | head -20 || true
        faults=1
    fi
}

# The sample hosts, each a CMake project that finds the SDK with find_package. The cross
# build finds the Windows SDK by Sorvel_DIR: the toolchain searches packages only
# under its own root.
for host in cpp-host c-host; do
    cmake -S "$src/examples/$host" -B "$scratch/$host-linux" -G Ninja \
        -DCMAKE_PREFIX_PATH="$scratch/sdk-linux" >/dev/null
    cmake -S "$src/examples/$host" -B "$scratch/$host-windows" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$src/cmake/Mingw32.cmake" \
        -DSorvel_DIR="$scratch/sdk-windows/lib/cmake/Sorvel" >/dev/null
    cmake --build "$scratch/$host-linux" >/dev/null
    cmake --build "$scratch/$host-windows" >/dev/null
done
for side in linux windows; do
    run=()
    [ $side = windows ] && run=(on_windows)
    exe=""
    [ $side = windows ] && exe=.exe
    out=$scratch/out-$side
    "${run[@]}" "$scratch/cpp-host-$side/sorvel_host$exe" "$out/cpp.sv" >"$out/cpp.txt"
    "${run[@]}" "$scratch/c-host-$side/sorvel_c_host$exe" "$out/c.sv" >"$out/c.txt"
    # The first line names the module's path, which is each side's own.
    sed -i -e 's/\r$//' -e 's/^host: module .*/host: module/' "$out/cpp.txt" "$out/c.txt"
done

# A host built with the compilers alone: memory, the layer's CFile, the host library.
g++ -std=c++17 -Wall -Wextra -Werror -I"$scratch/sdk-linux/include" \
    "$src/tests/windows/SameBytesHost.cpp" -o "$scratch/same-bytes-host" \
    -L"$scratch/sdk-linux/lib" -lsorvelhost -lsorvelcl -ldl -Wl,-rpath,"$scratch/sdk-linux/lib"
i686-w64-mingw32-g++-posix -std=c++17 -Wall -Wextra -Werror -I"$scratch/sdk-windows/include" \
    "$src/tests/windows/SameBytesHost.cpp" -o "$scratch/same-bytes-host.exe" \
    -L"$scratch/sdk-windows/lib" -lsorvelhost -lsorvelcl
"$scratch/same-bytes-host" "$scratch/sdk-linux/lib/sorvel/sorvel.so" "$scratch/out-linux" \
    >"$scratch/out-linux/bytes.txt"
on_windows "$scratch/same-bytes-host.exe" "$scratch/sdk-windows/bin/sorvel.dll" \
    "$scratch/out-windows" >"$scratch/out-windows/bytes.txt"
sed -i -e 's/\r$//' "$scratch/out-windows/bytes.txt"

for file in cpp.txt c.txt bytes.txt cpp.sv c.sv classlib.sv hostlib.sv; do
    same "$file" "$scratch/out-linux/$file" "$scratch/out-windows/$file"
done
if [ $faults = 0 ]; then
    echo "the same on both sides:"
    (cd "$scratch/out-linux" && wc -c cpp.txt c.txt bytes.txt cpp.sv c.sv classlib.sv hostlib.sv)
fi
exit $faults
