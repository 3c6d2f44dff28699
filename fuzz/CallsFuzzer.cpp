// Fuzzes the store's interface: the input is a program of calls on two stores (see
// CStoreProgram for its byte form): creating, selecting and removing streams, typed
// writes and reads, versions, saving one store and loading the image into the other or
// itself, copying, merging and assigning between them. CStoreProgramRunner runs each
// call on the real stores and on their models and holds every result, and then both
// whole stores, against the models; a difference is a finding.
#include <cstddef>
#include <cstdint>

#include "tests/support/model/StoreProgramRunner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t nSize) {
    CStoreProgramRunner runner;
    runner.Run(pb, nSize);
    return 0;
}
