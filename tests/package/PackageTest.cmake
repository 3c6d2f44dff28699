# The Debian package, tested the way a user gets it: made with cpack from the build,
# unpacked with dpkg -x into a scratch root, and used from there.
#
#   cmake -DSTEP=<step> -DBUILD_DIR=<build tree> -DWORK_DIR=<scratch> [...] -P PackageTest.cmake
#
# Steps:
#   package    makes the package and unpacks it into WORK_DIR/root
#   control    its control fields and dependencies (dpkg-deb -I), its files, run paths
#   program    the unpacked program, run with no environment at all
#   pkgconfig  a host written in C, built with the unpacked pkg-config file, run
#              against the unpacked module
#   cmake      the same host built with find_package(Sorvel) from the unpacked root
# Prints "SKIPPED: ..." and stops when cpack, dpkg-deb or dpkg is missing.
#
# Further variables: CPACK (the cpack beside the build's cmake), READELF, VERSION (the
# project's), MAN_PAGE (the manual page's file name when the build made one), HOST_DIR (the host's sources), C_COMPILER, C_FLAGS and LINKER_FLAGS (as
# the build has them), GENERATOR; for the C host under the sanitizer build,
# HOST_LIBRARIES (what links the sanitizer's C++ run time).
cmake_minimum_required(VERSION 3.25)

foreach(variable STEP BUILD_DIR WORK_DIR)
    if(NOT ${variable})
        message(FATAL_ERROR "give -D${variable}=...")
    endif()
endforeach()

if(NOT CPACK OR NOT EXISTS "${CPACK}")
    set(CPACK "")
endif()
find_program(DPKG_DEB NAMES dpkg-deb)
find_program(DPKG NAMES dpkg)
foreach(tool CPACK DPKG_DEB DPKG)
    if(NOT ${tool})
        string(TOLOWER ${tool} name)
        string(REPLACE "_" "-" name ${name})
        message("SKIPPED: ${name} is not installed")
        return()
    endif()
endforeach()

set(ROOT ${WORK_DIR}/root)
set(PREFIX ${ROOT}/usr)
set(DEB_DIR ${WORK_DIR}/deb)

# Runs a command; fails the test with its output unless it exits with 0. The output
# is left in OUT.
function(run)
    cmake_parse_arguments(ARG "" "WORKING_DIRECTORY" "COMMAND" ${ARGN})
    if(NOT ARG_WORKING_DIRECTORY)
        set(ARG_WORKING_DIRECTORY ${WORK_DIR})
    endif()
    execute_process(COMMAND ${ARG_COMMAND}
        WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY}
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result STREQUAL "0")
        list(JOIN ARG_COMMAND " " command)
        message(FATAL_ERROR "${command}\nfailed (${result})\nstdout:\n${out}\nstderr:\n${err}")
    endif()
    set(OUT "${out}" PARENT_SCOPE)
endfunction()

function(expect_equal actual expected what)
    if(NOT "${actual}" STREQUAL "${expected}")
        message(FATAL_ERROR "${what}:\n'${actual}'\nexpected:\n'${expected}'")
    endif()
endfunction()

function(expect_match text regex what)
    if(NOT "${text}" MATCHES "${regex}")
        message(FATAL_ERROR "${what} does not match '${regex}':\n${text}")
    endif()
endfunction()

# The one package cpack made.
function(find_deb out)
    file(GLOB debs ${DEB_DIR}/*.deb)
    list(LENGTH debs count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "expected one package in ${DEB_DIR}, found: ${debs}")
    endif()
    set(${out} ${debs} PARENT_SCOPE)
endfunction()

# The unpacked program, with no environment set.
function(run_program)
    run(COMMAND env -i ${PREFIX}/bin/sorvel ${ARGN})
    set(OUT "${OUT}" PARENT_SCOPE)
endfunction()

# Runs the C host built at program against the unpacked module; checks what it says
# and that the unpacked program reads the store it saved.
function(check_host program module)
    set(store ${WORK_DIR}/${STEP}.sv)
    file(REMOVE ${store})
    run(COMMAND ${program} ${store} ${module})
    expect_match("${OUT}" "host: module [^\n]+\n" "the host's output")
    string(REGEX MATCH "host: module ([^\n]*)" line "${OUT}")
    file(REAL_PATH "${CMAKE_MATCH_1}" loaded)
    file(REAL_PATH "${PREFIX}/lib/sorvel/sorvel.so" unpacked)
    expect_equal("${loaded}" "${unpacked}" "the module the host loaded")
    expect_match("${OUT}" "host: stream greeting, 64 bytes\n" "the host's listing")
    expect_match("${OUT}" "host: ok: hello from a C host 42\n" "the host's output")
    run_program(read ${store} greeting counted u32)
    expect_equal("${OUT}" "hello from a C host\n42\n" "what the program reads of the host's store")
endfunction()

if(STEP STREQUAL "package")
    file(REMOVE_RECURSE ${DEB_DIR} ${ROOT})
    file(MAKE_DIRECTORY ${DEB_DIR})
    run(COMMAND ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B ${DEB_DIR}
        WORKING_DIRECTORY ${BUILD_DIR})
    find_deb(deb)
    run(COMMAND ${DPKG} -x ${deb} ${ROOT})
    message(STATUS "unpacked ${deb} into ${ROOT}")

elseif(STEP STREQUAL "control")
    find_deb(deb)
    get_filename_component(name ${deb} NAME)
    run(COMMAND ${DPKG} --print-architecture)
    string(STRIP "${OUT}" arch)
    expect_equal("${name}" "sorvel_${VERSION}_${arch}.deb" "the package's file name")

    run(COMMAND ${DPKG_DEB} -I ${deb})
    set(info "${OUT}")
    expect_match("${info}" "\n Package: sorvel\n" "dpkg-deb -I")
    expect_match("${info}" "\n Version: ${VERSION}\n" "dpkg-deb -I")
    expect_match("${info}" "\n Architecture: ${arch}\n" "dpkg-deb -I")
    expect_match("${info}" "\n Maintainer: [^\n]+<[^\n]+@[^\n]+>\n" "dpkg-deb -I")
    expect_match("${info}" "\n Description: [^\n]+\n  [^\n]+" "dpkg-deb -I")
    # What the program, the module and the layer link, with the versions they need.
    string(REGEX MATCH "\n Depends: ([^\n]*)" line "${info}")
    set(depends "${CMAKE_MATCH_1}")
    foreach(library libc6 libstdc\\+\\+6 libgcc-s1)
        expect_match("${depends}" "(^|, )${library} \\(>= [0-9][^)]*\\)" "Depends")
    endforeach()
    if(depends MATCHES "sorvel")
        message(FATAL_ERROR "the package depends on itself: ${depends}")
    endif()
    # Hosts packaged against it depend on it through the layer's shlibs entry.
    run(COMMAND ${DPKG_DEB} -I ${deb} shlibs)
    expect_equal("${OUT}" "libsorvelcl 1 sorvel (>= ${VERSION})\nlibsorvelhost 1 sorvel (>= ${VERSION})\n"
        "the shlibs file")

    # The installed layout under /usr, and nothing else: the headers are every .h of
    # include/sorvel, the C ones among them; the rest is listed here.
    run(COMMAND ${DPKG_DEB} -c ${deb})
    string(REGEX MATCHALL "\\./usr/[^ \n]*" paths "${OUT}")
    list(FILTER paths EXCLUDE REGEX "/$")
    set(headers ${paths})
    list(FILTER headers INCLUDE REGEX "^\\./usr/include/")
    list(FILTER paths EXCLUDE REGEX "^\\./usr/include/sorvel/[A-Za-z0-9_]+\\.h$")
    # The Python package of a build that has it; the test python.package checks its files.
    list(FILTER paths EXCLUDE REGEX "^\\./usr/lib/python3/dist-packages/sorvel/[A-Za-z0-9_.-]+$")
    foreach(header sorvel.h sorvel_c.h archive_c.h storefile_c.h FileLock.h AtomicFile.h String.h Archive.h MemFile.h File.h Version.h)
        if(NOT "./usr/include/sorvel/${header}" IN_LIST headers)
            message(FATAL_ERROR "the package lacks include/sorvel/${header}: ${headers}")
        endif()
    endforeach()
    set(expected
        ./usr/bin/sorvel
        ./usr/lib/cmake/Sorvel/SorvelConfig.cmake ./usr/lib/cmake/Sorvel/SorvelConfigVersion.cmake
        ./usr/lib/libsorvelcl.so ./usr/lib/libsorvelcl.so.1 ./usr/lib/libsorvelcl.so.${VERSION}
        ./usr/lib/libsorvelhost.so ./usr/lib/libsorvelhost.so.1 ./usr/lib/libsorvelhost.so.${VERSION}
        ./usr/lib/pkgconfig/sorvel.pc ./usr/lib/sorvel/sorvel.so ./usr/lib/sorvel/sorvel-view
        ./usr/share/bash-completion/completions/sorvel)
    if(MAN_PAGE)
        list(APPEND expected ./usr/share/man/man1/${MAN_PAGE})
    endif()
    # The CMake package's target files, one per build type besides the common one.
    if(NOT "./usr/lib/cmake/Sorvel/SorvelTargets.cmake" IN_LIST paths)
        message(FATAL_ERROR "the package lacks SorvelTargets.cmake: ${paths}")
    endif()
    list(FILTER paths EXCLUDE REGEX "^\\./usr/lib/cmake/Sorvel/SorvelTargets(-[a-z]+)?\\.cmake$")
    list(SORT paths)
    list(SORT expected)
    expect_equal("${paths}" "${expected}" "the files of the package besides headers and targets")

    # The binaries find each other relative to themselves, never in the build tree.
    foreach(entry "bin/sorvel=$ORIGIN/../lib" "lib/sorvel/sorvel.so=$ORIGIN/.." "lib/sorvel/sorvel-view=$ORIGIN/.." "lib/libsorvelcl.so.${VERSION}=" "lib/libsorvelhost.so.${VERSION}=")
        string(REGEX REPLACE "=.*" "" file "${entry}")
        string(REGEX REPLACE "^[^=]*=" "" expected_path "${entry}")
        run(COMMAND ${READELF} -d ${PREFIX}/${file})
        string(REGEX MATCHALL "Library r(un)?path: \\[[^]\n]*\\]" paths "${OUT}")
        string(REGEX REPLACE "Library r(un)?path: \\[([^]\n]*)\\]" "\\2" paths "${paths}")
        expect_equal("${paths}" "${expected_path}" "the run path of ${file}")
    endforeach()

    # Only the viewer links the HTTP library and the TLS and compression libraries it
    # brings; the program, which every command starts, loads none of them.
    run(COMMAND ${READELF} -d ${PREFIX}/bin/sorvel)
    string(REGEX MATCHALL "Shared library: \\[[^]\n]*\\]" needed "${OUT}")
    expect_match("${needed}" "libsorvelhost" "what bin/sorvel links")
    if(needed MATCHES "httplib|libssl|libcrypto|libz\\.|libbrotli")
        message(FATAL_ERROR "bin/sorvel links what only the viewer needs: ${needed}")
    endif()
    run(COMMAND ${READELF} -d ${PREFIX}/lib/sorvel/sorvel-view)
    expect_match("${OUT}" "Shared library: \\[libcpp-httplib" "what lib/sorvel/sorvel-view links")

elseif(STEP STREQUAL "program")
    set(store ${WORK_DIR}/program.sv)
    file(REMOVE ${store})
    run_program(new ${store})
    run_program(write ${store} s u32:7 text:packaged)
    run_program(read ${store} s u32 text)
    expect_equal("${OUT}" "7\npackaged\n" "sorvel read")
    run_program(ls ${store})
    expect_match("${OUT}" "^'s' +1 +13\ntotal: 1 stream" "sorvel ls")
    run_program(check ${store})

elseif(STEP STREQUAL "pkgconfig")
    find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
    set(ENV{PKG_CONFIG_PATH} ${PREFIX}/lib/pkgconfig)
    set(ENV{PKG_CONFIG_LIBDIR} ${PREFIX}/lib/pkgconfig)
    unset(ENV{PKG_CONFIG_SYSROOT_DIR})
    run(COMMAND ${PKG_CONFIG} --cflags sorvel)
    separate_arguments(cflags UNIX_COMMAND "${OUT}")
    run(COMMAND ${PKG_CONFIG} --libs sorvel)
    separate_arguments(libs UNIX_COMMAND "${OUT}")
    run(COMMAND ${PKG_CONFIG} --variable=libdir sorvel)
    string(STRIP "${OUT}" libdir)
    run(COMMAND ${PKG_CONFIG} --variable=module sorvel)
    string(STRIP "${OUT}" module)
    file(REAL_PATH ${libdir} libdir_real)
    file(REAL_PATH ${PREFIX}/lib prefix_lib)
    expect_equal("${libdir_real}" "${prefix_lib}" "the pkg-config file's libdir")

    separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
    separate_arguments(linker_flags UNIX_COMMAND "${LINKER_FLAGS}")
    separate_arguments(host_libraries UNIX_COMMAND "${HOST_LIBRARIES}")
    set(host ${WORK_DIR}/pkgconfig-host)
    # Strict C11: the installed C headers must hold as a C compiler sees them.
    run(COMMAND ${C_COMPILER} -std=c11 -D_POSIX_C_SOURCE=200809L -Wall -Wextra -Werror
        -pedantic-errors ${c_flags} ${cflags} ${HOST_DIR}/host.c -o ${host}
        ${libs} -Wl,-rpath,${libdir} ${linker_flags} -ldl ${host_libraries})
    check_host(${host} ${module})

elseif(STEP STREQUAL "cmake")
    set(build ${WORK_DIR}/cmake-host)
    file(REMOVE_RECURSE ${build})
    run(COMMAND ${CMAKE_COMMAND} -S ${HOST_DIR} -B ${build} -G ${GENERATOR}
        -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
        -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}"
        "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
        "-DCMAKE_C_STANDARD_LIBRARIES=${HOST_LIBRARIES}")
    run(COMMAND ${CMAKE_COMMAND} --build ${build})
    check_host(${build}/sorvel_c_host "")

else()
    message(FATAL_ERROR "unknown STEP ${STEP}")
endif()
