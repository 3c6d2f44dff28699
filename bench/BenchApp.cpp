/*
 * Hands out the host's registry; AddRef keeps no count and returns 1.
 */
#include "bench/BenchApp.h"

OVUnknown* CBenchApp::QueryInterface(int32_t nId) {
    return nId == OVID_REGISTRY ? &m_registry : nullptr;
}

int32_t CBenchApp::AddRef() {
    return 1;
}
