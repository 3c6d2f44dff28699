/*
 * Appends each registration to a list that Find scans from the newest entry back, so an identifier
 * registered twice yields its latest object.
 */
#include "tests/module/RecordingRegistry.h"

OVUnknown* CRecordingRegistry::QueryInterface(int32_t nId) {
    return nId == OVID_REGISTRY ? this : nullptr;
}

int32_t CRecordingRegistry::AddRef() {
    ++m_nAddRefs;
    return 1;
}

int32_t CRecordingRegistry::Register(int32_t nId, OVUnknown* pObject) {
    m_calls.emplace_back(nId, pObject);
    return 1;
}

OVUnknown* CRecordingRegistry::Find(int32_t nId) const noexcept {
    for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it)
        if (it->first == nId) return it->second;
    return nullptr;
}
