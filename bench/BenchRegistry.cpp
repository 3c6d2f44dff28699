/*
 * Maps identifiers to borrowed pointers, with no reference counting.
 */
#include "bench/BenchRegistry.h"

OVUnknown* CBenchRegistry::QueryInterface(int32_t nId) {
    return nId == OVID_REGISTRY ? this : nullptr;
}

int32_t CBenchRegistry::AddRef() {
    return 1;
}

int32_t CBenchRegistry::Register(int32_t nId, OVUnknown* pObject) {
    // A second registration replaces the pointer and leaves the old object alone.
    m_objects[nId] = pObject;
    return 1;
}

OVUnknown* CBenchRegistry::Find(int32_t nId) const {
    auto it = m_objects.find(nId);
    return it != m_objects.end() ? it->second : nullptr;
}
