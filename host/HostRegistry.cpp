/*
 * Keeps what a module registers in a map by identifier, for the host to look up afterwards.
 */
#include "host/HostRegistry.h"

OVUnknown* CHostRegistry::QueryInterface(int32_t nId) {
    return nId == OVID_REGISTRY ? this : nullptr;
}

int32_t CHostRegistry::AddRef() {
    return 1;
}

int32_t CHostRegistry::Register(int32_t nId, OVUnknown* pObject) {
    m_objects[nId] = pObject;
    // Counts calls, not entries: one identifier registered twice gives 2 with one object kept.
    ++m_nRegisterCount;
    return 1;
}

OVUnknown* CHostRegistry::Lookup(int32_t nId) const {
    auto it = m_objects.find(nId);
    return it != m_objects.end() ? it->second : nullptr;
}
