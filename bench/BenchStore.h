// CBenchStore: one store of the module's, made by the host's factory and given back to
// it when the object goes. Move-only; the store is reached through OVSorvel.
#ifndef SORVEL_BENCH_BENCHSTORE_H
#define SORVEL_BENCH_BENCHSTORE_H

#include <utility>

#include "bench/BenchHost.h"
#include "sorvel/sorvel.h"

class CBenchStore {
public:
    CBenchStore() : m_pStore(CBenchHost::Get().CreateStore()) {}
    ~CBenchStore() { Reset(); }
    CBenchStore(CBenchStore&& other) noexcept : m_pStore(std::exchange(other.m_pStore, nullptr)) {}
    CBenchStore& operator=(CBenchStore&& other) noexcept {
        if (this != &other) {
            Reset();
            m_pStore = std::exchange(other.m_pStore, nullptr);
        }
        return *this;
    }
    CBenchStore(const CBenchStore&) = delete;
    CBenchStore& operator=(const CBenchStore&) = delete;

    OVSorvel* Get() const noexcept { return m_pStore; }
    OVSorvel* operator->() const noexcept { return m_pStore; }

    // Gives the store back to the factory now.
    void Reset() noexcept {
        if (m_pStore != nullptr) CBenchHost::Get().DestroyStore(std::exchange(m_pStore, nullptr));
    }

private:
    OVSorvel* m_pStore;  // the factory's store, given back by Reset
};

#endif  // SORVEL_BENCH_BENCHSTORE_H
