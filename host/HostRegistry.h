// CHostRegistry: a host's registry, the OVRegistry that a module registers with.
//
// Keeps the last object registered under each identifier. It does not own the objects:
// a module's factory stays the module's and lives until the module is unloaded.
#ifndef SORVEL_HOST_HOSTREGISTRY_H
#define SORVEL_HOST_HOSTREGISTRY_H

#include <cstdint>
#include <map>

#include "sorvel/sorvel.h"

class CHostRegistry final : public OVRegistry {
public:
    CHostRegistry() = default;
    ~CHostRegistry() = default;
    CHostRegistry(const CHostRegistry&) = delete;
    CHostRegistry& operator=(const CHostRegistry&) = delete;

    OVUnknown* QueryInterface(int32_t nId) override;
    int32_t AddRef() override;
    // Keeps pObject under nId, in place of what was there. 1.
    int32_t Register(int32_t nId, OVUnknown* pObject) override;

    // The object registered under nId, or null.
    OVUnknown* Lookup(int32_t nId) const;
    // How many times Register was called.
    int GetRegisterCount() const noexcept { return m_nRegisterCount; }

private:
    std::map<int32_t, OVUnknown*> m_objects;  // not owned
    int m_nRegisterCount = 0;
};

#endif  // SORVEL_HOST_HOSTREGISTRY_H
