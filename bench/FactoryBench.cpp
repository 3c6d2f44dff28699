// Giving stores back to a factory that has made many: 10,000 stores, each made and at
// once given back (as a host's `with Store(): pass` does), in the factory of the
// benchmark's host after it has made at least 250,000 stores, against the same in a
// fresh factory. The fresh factory is that of a second copy of the module, loaded anew
// for every round (out of the timing, with a warm-up of 64 stores), so the two sides run
// the same code. When finding
// a store does not depend on how many were made, the ratio is 1.
//
// The 250,000 are made once per process and left alive until the module unloads, so the
// factory's index holds all of them while the row is measured.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/BenchHost.h"
#include "bench/PairedRun.h"
#include "host/ModuleLoader.h"

namespace {

constexpr int kStoresMadeBefore = 250000;
constexpr int kStoresPerRound = 10000;
constexpr int kWarmUpStores = 64;

// Makes and gives back kStoresPerRound stores; false when one was not found again.
bool MakeAndGiveBack(OVSorvelFac& factory) {
    bool bFound = true;
    for (int k = 0; k < kStoresPerRound; ++k) {
        OVSorvel* pStore = factory.CreateStore();
        if (pStore == nullptr || factory.DestroyStore(pStore) != 1) bFound = false;
    }
    return bFound;
}

// A copy of the module's file, which dlopen loads as a module of its own.
class CModuleCopy {
public:
    explicit CModuleCopy(const std::string& strFrom) {
        const char* pszDir = std::getenv("SORVEL_BENCH_TMPFS");
        std::string strDir = pszDir != nullptr && *pszDir != '\0' ? pszDir : "/dev/shm";
        m_strPath = strDir + "/sorvel-bench-" + std::to_string(getpid()) + "-fresh.so";
        std::filesystem::copy_file(strFrom, m_strPath,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    ~CModuleCopy() {
        std::error_code error;
        std::filesystem::remove(m_strPath, error);
    }
    CModuleCopy(const CModuleCopy&) = delete;
    CModuleCopy& operator=(const CModuleCopy&) = delete;

    const std::string& GetPath() const noexcept { return m_strPath; }

private:
    std::string m_strPath;
};

void BM_DestroyStoreAfterMany(benchmark::State& state) {
    CBenchHost& host = CBenchHost::Get();
    static int s_nMade = 0;  // stores the host's factory has made for this row
    for (; s_nMade < kStoresMadeBefore; ++s_nMade) host.CreateStore();

    CModuleCopy copy(host.GetModulePath());
    // The host's module again: dlopen hands back its handle, LoadApp its factory.
    CModuleLoader aged(host.GetModulePath());
    OVSorvelFac* pAged = &aged.GetFactory();
    std::unique_ptr<CModuleLoader> pFresh;

    bool bFound = true;
    CPairedRun run(state, kStoresPerRound);
    for (auto _ : state) {
        pFresh.reset();
        pFresh = std::make_unique<CModuleLoader>(copy.GetPath());
        OVSorvelFac& fresh = pFresh->GetFactory();
        // A few stores first, so that the fresh module's first calls (binding its
        // symbols, faulting in its pages) stay out of the timing.
        for (int k = 0; k < kWarmUpStores; ++k) fresh.DestroyStore(fresh.CreateStore());
        run.Round([&] { bFound = MakeAndGiveBack(*pAged) && bFound; },
                  [&] { bFound = MakeAndGiveBack(fresh) && bFound; });
    }
    pFresh.reset();
    run.Report();
    if (!bFound) state.SkipWithError("a store made was not found again");
}

}  // namespace

BENCHMARK(BM_DestroyStoreAfterMany);
