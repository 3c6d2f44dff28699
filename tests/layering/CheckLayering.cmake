# Fails when a source file includes a header of a folder above its own. The folders and
# their ranks are the layers of README.md's layout table, bottom first; a folder may
# include its own headers and those of lower ranks. Run as
#     cmake -DSOURCE_DIR=<project> -P CheckLayering.cmake
set(ranks
    "sorvel=0" "containers=1" "stream=2" "archive=3" "store=4" "module=5"
    "host=6" "tools/text=7" "tools/analysis=8" "tools/files=9" "tools/commands=10"
    "tools=11" "python=7" "tests=12" "bench=12" "examples=12" "fuzz=13")
foreach(entry IN LISTS ranks)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 folder)
    list(GET pair 1 rank)
    set(rank_${folder} ${rank})
endforeach()

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.c ${SOURCE_DIR}/*.cpp)
set(faults 0)
foreach(source IN LISTS sources)
    if(source MATCHES "^build/" OR source MATCHES "^\\.")
        continue()
    endif()
    string(REGEX MATCH "^[^/]+" folder "${source}")
    # The program's folders are layers of their own.
    string(REGEX MATCH "^tools/[^/]+/" subfolder "${source}")
    if(subfolder)
        string(REGEX REPLACE "/$" "" folder "${subfolder}")
    endif()
    # The interface headers (include/sorvel, included as "sorvel/...") and the layer that
    # implements them are one layer.
    if(folder STREQUAL "include" OR folder STREQUAL "classlib")
        set(folder sorvel)
    endif()
    if(NOT DEFINED rank_${folder})
        continue()
    endif()
    file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" header "${line}")
        string(REGEX MATCH "^[^/]+" target "${header}")
        string(REGEX MATCH "^tools/[^/]+/" subfolder "${header}")
        if(subfolder)
            string(REGEX REPLACE "/$" "" target "${subfolder}")
        endif()
        if(target STREQUAL "classlib")
            set(target sorvel)
        endif()
        if(target STREQUAL header OR NOT DEFINED rank_${target})
            continue()  # a header beside the file, or of another project
        endif()
        if(NOT target STREQUAL folder AND rank_${target} GREATER_EQUAL rank_${folder})
            message(SEND_ERROR "${source} includes ${header}: ${target}/ is not below ${folder}/")
            math(EXPR faults "${faults} + 1")
        endif()
    endforeach()
endforeach()
if(faults GREATER 0)
    message(FATAL_ERROR "${faults} includes point up the layers")
endif()
message(STATUS "every include points down the layers")
