# Cross build for 32-bit Windows with Debian's MinGW-w64 compilers (g++-mingw-w64-i686).
# The -posix variants are taken: their C++ library has std::mutex and std::thread. What
# the build runs (the tests, googletest's discovery) runs under wine through
# scripts/wine-run, with a wine prefix of the build's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(SORVEL_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${SORVEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SORVEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SORVEL_MINGW_TRIPLE}-windres)

# Libraries and headers come from the cross root only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${SORVEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The folders of the compiler's run-time DLLs (libstdc++-6.dll, libgcc_s_dw2-1.dll,
# libwinpthread-1.dll), which wine searches and the install copies beside ours.
set(SORVEL_MINGW_RUNTIME_DIRS
    /usr/lib/gcc/${SORVEL_MINGW_TRIPLE}/12-posix
    /usr/${SORVEL_MINGW_TRIPLE}/lib)

string(JOIN ":" sorvel_wine_path ${SORVEL_MINGW_RUNTIME_DIRS})
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run
    --prefix ${CMAKE_BINARY_DIR}/wine
    --path ${sorvel_wine_path})
