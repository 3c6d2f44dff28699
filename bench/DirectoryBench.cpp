// The stream directory through the interface against a std::map<std::string, ...>:
// SelectStream of a random name and CreateStream of names in random order, at 1,000 to
// 1,000,000 streams, so the table can show how the time per operation grows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>

#include "bench/BenchStore.h"
#include "bench/MapStore.h"
#include "bench/PairedRun.h"
#include "bench/StreamNames.h"

namespace {

constexpr uint32_t kCreateSeed = 1;
constexpr uint32_t kLookupSeed = 2;
// Every so many names, a created one is looked up again to check the creation.
constexpr size_t kCheckStride = 101;
// The lookups timed together: enough that reading the clock costs nothing beside them.
constexpr size_t kBatch = 1000;

// N streams made in one random order, and the same names in another for the lookups;
// kept for the whole run, as the benchmark library calls a benchmark several times.
class CSelectFixture {
public:
    explicit CSelectFixture(uint32_t nCount)
        : m_created(0, nCount, kCreateSeed), m_lookups(0, nCount, kLookupSeed) {
        for (size_t i = 0; i < m_created.GetCount(); ++i) {
            m_store->CreateStream(m_created.GetText(i));
            m_map.Create(m_created[i]);
        }
    }

    OVSorvel* GetStore() const noexcept { return m_store.Get(); }
    CMapStore& GetMap() noexcept { return m_map; }
    const CStreamNames& GetLookups() const noexcept { return m_lookups; }

private:
    CStreamNames m_created;
    CStreamNames m_lookups;
    CBenchStore m_store;
    CMapStore m_map;
};

CSelectFixture& SelectFixture(uint32_t nCount) {
    static std::map<uint32_t, std::unique_ptr<CSelectFixture>> theFixtures;
    std::unique_ptr<CSelectFixture>& pFixture = theFixtures[nCount];
    if (!pFixture) pFixture = std::make_unique<CSelectFixture>(nCount);
    return *pFixture;
}

const CStreamNames& CreateNames(uint32_t nCount) {
    static std::map<uint32_t, std::unique_ptr<CStreamNames>> theNames;
    std::unique_ptr<CStreamNames>& pNames = theNames[nCount];
    if (!pNames) pNames = std::make_unique<CStreamNames>(0, nCount, kCreateSeed);
    return *pNames;
}

void BM_SelectStream(benchmark::State& state) {
    CSelectFixture& fixture = SelectFixture(static_cast<uint32_t>(state.range(0)));
    OVSorvel* pStore = fixture.GetStore();
    CMapStore& map = fixture.GetMap();
    const CStreamNames& lookups = fixture.GetLookups();
    size_t nNext = 0;
    int64_t nModuleFound = 0;
    int64_t nBaselineFound = 0;
    CPairedRun run(state, kBatch);
    for (auto _ : state) {
        // Both sides look up the same batch of names.
        size_t nFirst = nNext;
        nNext = (nNext + kBatch) % lookups.GetCount();
        run.Round(
            [&] {
                for (size_t i = 0, k = nFirst; i < kBatch;
                     ++i, k = k + 1 == lookups.GetCount() ? 0 : k + 1)
                    nModuleFound += pStore->SelectStream(lookups.GetText(k));
            },
            [&] {
                for (size_t i = 0, k = nFirst; i < kBatch;
                     ++i, k = k + 1 == lookups.GetCount() ? 0 : k + 1)
                    nBaselineFound += map.Select(lookups[k]) ? 1 : 0;
            });
    }
    run.Report();
    int64_t nExpected = static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBatch);
    if (nModuleFound != nExpected || nBaselineFound != nExpected)
        state.SkipWithError("a lookup missed a stream that exists");
    else if (pStore->SelectStream("absent") != 0 || map.Select("absent"))
        state.SkipWithError("a lookup found a stream that does not exist");
}

void BM_CreateStream(benchmark::State& state) {
    const CStreamNames& names = CreateNames(static_cast<uint32_t>(state.range(0)));
    CBenchStore store;
    OVSorvel* pStore = store.Get();
    CMapStore map;
    int64_t nFailed = 0;
    bool bFound = true;
    CPairedRun run(state, static_cast<double>(names.GetCount()));
    for (auto _ : state) {
        run.Round(
            [&] {
                for (size_t i = 0; i < names.GetCount(); ++i)
                    nFailed += pStore->CreateStream(names.GetText(i)) != 0 ? 1 : 0;
            },
            [&] {
                for (size_t i = 0; i < names.GetCount(); ++i) map.Create(names[i]);
            });
        // Checked and emptied out of the timing.
        for (size_t i = 0; i < names.GetCount(); i += kCheckStride)
            bFound = bFound && pStore->SelectStream(names.GetText(i)) == 1;
        bFound = bFound && map.GetCount() == names.GetCount();
        pStore->RemoveAllStreams();
        map.Clear();
    }
    run.Report();
    if (nFailed != 0 || !bFound) state.SkipWithError("a creation failed or lost a stream");
}

}  // namespace

BENCHMARK(BM_SelectStream)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_CreateStream)->RangeMultiplier(10)->Range(1000, 1000000);
