// CHostApp: a host's application object, the one that a module's LoadApp is given.
//
// It answers OVID_REGISTRY with the registry it was made with and every other
// identifier with null. It owns nothing; the registry must outlive it.
#ifndef SORVEL_HOST_HOSTAPP_H
#define SORVEL_HOST_HOSTAPP_H

#include <cstdint>

#include "sorvel/sorvel.h"

class CHostApp final : public OVUnknown {
public:
    // REQUIRES: registry outlives the application object.
    explicit CHostApp(OVRegistry& registry) noexcept : m_registry(registry) {}
    ~CHostApp() = default;
    CHostApp(const CHostApp&) = delete;
    CHostApp& operator=(const CHostApp&) = delete;

    OVUnknown* QueryInterface(int32_t nId) override;
    int32_t AddRef() override;

private:
    OVRegistry& m_registry;
};

#endif  // SORVEL_HOST_HOSTAPP_H
