// CBenchRegistry: the benchmark host's registry, as a module sees it.
//
// Keeps the last object registered under each identifier the benchmarks ask for: the
// module's LoadApp registers its store factory here under OVID_SORVELFAC. It keeps
// pointers only; the objects belong to whoever registered them.
#ifndef SORVEL_BENCH_BENCHREGISTRY_H
#define SORVEL_BENCH_BENCHREGISTRY_H

#include <cstdint>
#include <map>

#include "sorvel/sorvel.h"

class CBenchRegistry final : public OVRegistry {
public:
    CBenchRegistry() = default;
    CBenchRegistry(const CBenchRegistry&) = delete;
    CBenchRegistry& operator=(const CBenchRegistry&) = delete;

    OVUnknown* QueryInterface(int32_t nId) override;
    int32_t AddRef() override;
    int32_t Register(int32_t nId, OVUnknown* pObject) override;

    // The object last registered under nId, or null.
    OVUnknown* Find(int32_t nId) const;

private:
    std::map<int32_t, OVUnknown*> m_objects;  // by identifier; not owned
};

#endif  // SORVEL_BENCH_BENCHREGISTRY_H
