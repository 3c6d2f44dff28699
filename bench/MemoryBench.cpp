// Memory per stream: the bytes the allocator holds for 100,000 streams with short
// names, each with its fresh 64-byte buffer, divided by their number; and the same for
// a std::map that holds a 64-byte buffer per name. Measured with mallinfo2's count of
// bytes in use, so chunk headers and rounding count as the process pays for them.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>

#include "bench/BenchStore.h"
#include "bench/MapStore.h"
#include "bench/StreamNames.h"

namespace {

constexpr uint32_t kStreams = 100000;
constexpr uint32_t kSeed = 3;

size_t BytesInUse() noexcept {
    return mallinfo2().uordblks;
}

// A sanitizer's allocator takes the place of glibc's, and mallinfo2 does not see it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAllocatorSeen = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAllocatorSeen = false;
#else
constexpr bool kAllocatorSeen = true;
#endif
#else
constexpr bool kAllocatorSeen = true;
#endif

void BM_MemoryPerStream(benchmark::State& state) {
    CStreamNames names(0, kStreams, kSeed);
    CBenchStore store;
    CMapStore map;
    double dModule = 0;
    double dBaseline = 0;
    for (auto _ : state) {
        size_t nBefore = BytesInUse();
        for (size_t i = 0; i < names.GetCount(); ++i) store->CreateStream(names.GetText(i));
        size_t nAfter = BytesInUse();
        for (size_t i = 0; i < names.GetCount(); ++i) map.Create(names[i]);
        size_t nAfterMap = BytesInUse();
        dModule = static_cast<double>(nAfter - nBefore) / kStreams;
        dBaseline = static_cast<double>(nAfterMap - nAfter) / kStreams;
        if (map.GetCount() != kStreams || store->SelectStream(names.GetText(kStreams - 1)) != 1)
            state.SkipWithError("the streams were not made");
        else if (kAllocatorSeen && (nAfter <= nBefore || nAfterMap <= nAfter))
            state.SkipWithError("the allocator counted no bytes for the streams");
        store->RemoveAllStreams();
        map.Clear();
    }
    if (!kAllocatorSeen) return;  // the table then says there are no figures
    state.counters["bytes_per_stream"] = dModule;
    state.counters["map_bytes_per_stream"] = dBaseline;
}

}  // namespace

BENCHMARK(BM_MemoryPerStream)->Iterations(1);
