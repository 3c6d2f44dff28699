// CBenchApp: the benchmark host's application object, the one LoadApp is handed.
//
// Answers OVID_REGISTRY with the registry it was made with and every other identifier
// with null. REQUIRES: the registry outlives the application object.
#ifndef SORVEL_BENCH_BENCHAPP_H
#define SORVEL_BENCH_BENCHAPP_H

#include <cstdint>

#include "bench/BenchRegistry.h"
#include "sorvel/sorvel.h"

class CBenchApp final : public OVUnknown {
public:
    explicit CBenchApp(CBenchRegistry& registry) noexcept : m_registry(registry) {}
    CBenchApp(const CBenchApp&) = delete;
    CBenchApp& operator=(const CBenchApp&) = delete;

    OVUnknown* QueryInterface(int32_t nId) override;
    int32_t AddRef() override;

private:
    CBenchRegistry& m_registry;  // the host's registry; not owned
};

#endif  // SORVEL_BENCH_BENCHAPP_H
