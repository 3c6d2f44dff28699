# Writes the ABI record of a shared library of ours: abidw's reading of LIBRARY into RECORD, with the
# source folder taken off the translation units' paths, so that the record is the same
# from every checkout and every build folder.
#     cmake -DABIDW=... -DLIBRARY=... -DSUPPRESSIONS=... -DSOURCE_DIR=... -DRECORD=... -P RecordAbi.cmake
execute_process(
    COMMAND ${ABIDW} --no-corpus-path --no-comp-dir-path --no-show-locs
        --drop-undefined-syms --type-id-style hash
        --suppressions ${SUPPRESSIONS} ${LIBRARY}
    OUTPUT_VARIABLE abi
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "abidw failed on ${LIBRARY} (exit ${result})")
endif()
string(REPLACE "path='${SOURCE_DIR}/" "path='" abi "${abi}")
file(WRITE ${RECORD} "${abi}")
message(STATUS "recorded ${RECORD}")
