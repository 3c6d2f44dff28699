// CTestApp: a host's application object, the object a host hands to LoadApp.
//
// It answers OVID_REGISTRY with the registry it was given (null for a host without
// one) and every other identifier with null, and records each identifier it is asked
// for and each AddRef, so a test sees what the module asked of its host.
#ifndef SORVEL_TESTS_MODULE_TESTAPP_H
#define SORVEL_TESTS_MODULE_TESTAPP_H

#include <cstdint>
#include <vector>

#include "sorvel/sorvel.h"

class CTestApp final : public OVUnknown {
public:
    // pRegistry is not owned and may be null; it must outlive the application object.
    explicit CTestApp(OVRegistry* pRegistry) noexcept : m_pRegistry(pRegistry) {}

    OVUnknown* QueryInterface(int32_t nId) override;
    int32_t AddRef() override;

    // The identifiers asked for, in order.
    const std::vector<int32_t>& GetQueries() const noexcept { return m_queries; }
    // How often AddRef was called.
    int GetAddRefCount() const noexcept { return m_nAddRefs; }

private:
    OVRegistry* m_pRegistry;         // answered for OVID_REGISTRY; may be null
    std::vector<int32_t> m_queries;  // every identifier asked for
    int m_nAddRefs = 0;              // AddRef calls
};

#endif  // SORVEL_TESTS_MODULE_TESTAPP_H
