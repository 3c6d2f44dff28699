# Installs the build tree BUILD_DIR into a fresh PREFIX, for the tests of the installed
# program and of hosts built against the installed files.
if(NOT BUILD_DIR OR NOT PREFIX)
    message(FATAL_ERROR "give -DBUILD_DIR=<build tree> -DPREFIX=<scratch prefix>")
endif()
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install ${BUILD_DIR} --prefix ${PREFIX} failed: ${result}")
endif()
