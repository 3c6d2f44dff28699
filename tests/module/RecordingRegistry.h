// CRecordingRegistry: a host's registry that records every Register call.
//
// It answers OVID_REGISTRY with itself, keeps each (identifier, object) pair in call
// order, counts AddRef calls, and finds the object last registered under an identifier, as a host
// looks the module's factory up after LoadApp.
#ifndef SORVEL_TESTS_MODULE_RECORDINGREGISTRY_H
#define SORVEL_TESTS_MODULE_RECORDINGREGISTRY_H

#include <cstdint>
#include <utility>
#include <vector>

#include "sorvel/sorvel.h"

class CRecordingRegistry final : public OVRegistry {
public:
    OVUnknown* QueryInterface(int32_t nId) override;
    int32_t AddRef() override;
    int32_t Register(int32_t nId, OVUnknown* pObject) override;

    // Every Register call so far, in order.
    const std::vector<std::pair<int32_t, OVUnknown*>>& GetCalls() const noexcept { return m_calls; }
    // The object last registered under nId, or null.
    OVUnknown* Find(int32_t nId) const noexcept;
    // How often AddRef was called.
    int GetAddRefCount() const noexcept { return m_nAddRefs; }

private:
    std::vector<std::pair<int32_t, OVUnknown*>> m_calls;  // every Register, in order
    int m_nAddRefs = 0;                                   // AddRef calls
};

#endif  // SORVEL_TESTS_MODULE_RECORDINGREGISTRY_H
