# Installation: the program with its manual page and bash completion, the module, the
# class-library layer, the public headers, a pkg-config file and a CMake package.
#
# The layout is fixed, because hosts and packages depend on it, and uses lib/ itself
# rather than a multiarch directory, so that the program's ../lib/sorvel/ holds under
# any prefix:
#     bin/sorvel
#     lib/libsorvelcl.so*
#     lib/libsorvelhost.so*
#     lib/sorvel/sorvel.so
#     lib/sorvel/sorvel-view                       (the server of `sorvel view`)
#     include/sorvel/*.h
#     lib/pkgconfig/sorvel.pc
#     lib/cmake/Sorvel/   SorvelConfig.cmake, SorvelConfigVersion.cmake, SorvelTargets*.cmake
#     share/man/man1/sorvel.1.gz                   (when pandoc made it)
#     share/bash-completion/completions/sorvel
# Every installed file finds the others relative to itself, so the tree can be moved
# (or installed with cmake --install --prefix) without a rebuild.
#
# On Windows every DLL lies in bin/, where Windows looks for a program's DLLs: the
# layer's, the host library's, the module and the C++ run time's that they need
# (libstdc++-6.dll, libgcc_s_dw2-1.dll, libwinpthread-1.dll, shared so that one copy of
# the run time serves the layer, the module and the host); lib/ holds the import
# libraries hosts link (libsorvelcl.dll.a, libsorvelhost.dll.a):
#     bin/sorvelcl.dll bin/sorvelhost.dll bin/sorvel.dll bin/<the run time's DLLs>
#     lib/libsorvelcl.dll.a lib/libsorvelhost.dll.a
#     include/sorvel/*.h  lib/pkgconfig/sorvel.pc  lib/cmake/Sorvel/
include(CMakePackageConfigHelpers)

set(SORVEL_INSTALL_BINDIR bin)
set(SORVEL_INSTALL_LIBDIR lib)
if(WIN32)
    set(SORVEL_INSTALL_MODULEDIR bin)
    set(SORVEL_MODULE_FILE_NAME sorvel.dll)
else()
    set(SORVEL_INSTALL_MODULEDIR lib/sorvel)
    set(SORVEL_MODULE_FILE_NAME sorvel.so)
endif()
set(SORVEL_INSTALL_INCLUDEDIR include)
set(SORVEL_INSTALL_PKGCONFIGDIR lib/pkgconfig)
set(SORVEL_INSTALL_CMAKEDIR lib/cmake/Sorvel)

set(SORVEL_INSTALL_LIBRARIES sorvel_classlib)
if(TARGET sorvel_hostlib)
    list(APPEND SORVEL_INSTALL_LIBRARIES sorvel_hostlib)
endif()
install(TARGETS ${SORVEL_INSTALL_LIBRARIES} EXPORT SorvelTargets
    LIBRARY DESTINATION ${SORVEL_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    RUNTIME DESTINATION ${SORVEL_INSTALL_BINDIR} COMPONENT runtime
    ARCHIVE DESTINATION ${SORVEL_INSTALL_LIBDIR} COMPONENT development
    INCLUDES DESTINATION ${SORVEL_INSTALL_INCLUDEDIR})
if(WIN32)
    foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
        find_file(SORVEL_RUNTIME_${dll} ${dll} PATHS ${SORVEL_MINGW_RUNTIME_DIRS}
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
        if(NOT SORVEL_RUNTIME_${dll})
            message(FATAL_ERROR "${dll}, which the DLLs need, is in none of ${SORVEL_MINGW_RUNTIME_DIRS}")
        endif()
        install(FILES ${SORVEL_RUNTIME_${dll}} DESTINATION ${SORVEL_INSTALL_BINDIR} COMPONENT runtime)
    endforeach()
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/sorvel
    DESTINATION ${SORVEL_INSTALL_INCLUDEDIR} COMPONENT development
    FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/include/sorvel/Version.h
    DESTINATION ${SORVEL_INSTALL_INCLUDEDIR}/sorvel COMPONENT development)

if(TARGET sorvel_module)
    # Hosts find the module as the imported MODULE target sorvel::module, or by the
    # variable SORVEL_MODULE_PATH.
    install(TARGETS sorvel_module EXPORT SorvelTargets
        LIBRARY DESTINATION ${SORVEL_INSTALL_MODULEDIR} COMPONENT runtime)
endif()

if(TARGET sorvel_cli)
    install(TARGETS sorvel_cli RUNTIME DESTINATION ${SORVEL_INSTALL_BINDIR} COMPONENT runtime)
    install(TARGETS sorvel_view_program RUNTIME DESTINATION ${SORVEL_INSTALL_MODULEDIR}
        COMPONENT runtime)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/completion.bash
        DESTINATION share/bash-completion/completions RENAME sorvel COMPONENT runtime)
    if(SORVEL_MAN_PAGE)
        install(FILES ${SORVEL_MAN_PAGE} DESTINATION share/man/man1 COMPONENT runtime)
    endif()
endif()

install(EXPORT SorvelTargets
    NAMESPACE sorvel::
    DESTINATION ${SORVEL_INSTALL_CMAKEDIR}
    COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/SorvelConfig.cmake.in
    ${PROJECT_BINARY_DIR}/cmake/SorvelConfig.cmake
    INSTALL_DESTINATION ${SORVEL_INSTALL_CMAKEDIR}
    PATH_VARS SORVEL_INSTALL_INCLUDEDIR SORVEL_INSTALL_LIBDIR SORVEL_INSTALL_MODULEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/SorvelConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/cmake/SorvelConfig.cmake
    ${PROJECT_BINARY_DIR}/cmake/SorvelConfigVersion.cmake
    DESTINATION ${SORVEL_INSTALL_CMAKEDIR}
    COMPONENT development)

# The .pc file finds its prefix from where it lies, so it holds under any prefix.
configure_file(${CMAKE_CURRENT_LIST_DIR}/sorvel.pc.in ${PROJECT_BINARY_DIR}/cmake/sorvel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cmake/sorvel.pc
    DESTINATION ${SORVEL_INSTALL_PKGCONFIGDIR}
    COMPONENT development)

# What an install copies, built by one target: scripts/setup builds this alone, without
# the tests, benchmarks and fuzz replays that the release preset also configures.
add_custom_target(sorvel_installable)
foreach(target sorvel_classlib sorvel_hostlib sorvel_module sorvel_cli sorvel_view_program sorvel_man sorvel_python
               sorvel_python_files)
    if(TARGET ${target})
        add_dependencies(sorvel_installable ${target})
    endif()
endforeach()
