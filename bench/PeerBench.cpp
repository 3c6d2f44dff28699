// The peer benchmarks: each workload is one benchmark that runs every system once a
// round (CRotatedRun) and then checks that every system reads back what it wrote, and
// fails the run, naming the system and the first difference, when one does not.
#include "bench/PeerBench.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchHost.h"
#include "bench/ChildRun.h"
#include "bench/Peer.h"
#include "bench/PeerData.h"
#include "bench/RotatedRun.h"
#include "bench/StdioPeer.h"
#include "bench/StorePeer.h"
#if defined(SORVEL_BENCH_WITH_SQLITE)
#include "bench/SqlitePeer.h"
#endif
#if defined(SORVEL_BENCH_WITH_LMDB)
#include "bench/LmdbPeer.h"
#endif

namespace {

constexpr uint32_t kSmallSeed = 11;
constexpr uint32_t kBigSeed = 12;
constexpr uint32_t kLookupSeed = 13;
// tmpfs's magic number, as statfs reports it.
constexpr long kTmpfsMagic = 0x01021994;

CPeerSizes theSizes = CPeerSizes::For(false);

// The folder of every peer file of this process, in the tmpfs folder
// (SORVEL_BENCH_TMPFS, or /dev/shm). Raises std::runtime_error when that is not tmpfs.
std::string MakePeerFolder() {
    const char* pszDir = std::getenv("SORVEL_BENCH_TMPFS");
    std::string strDir = pszDir != nullptr && *pszDir != '\0' ? pszDir : "/dev/shm";
    struct statfs fs;
    if (statfs(strDir.c_str(), &fs) != 0 || static_cast<long>(fs.f_type) != kTmpfsMagic)
        throw std::runtime_error(strDir + " is not on tmpfs; set SORVEL_BENCH_TMPFS");
    std::string strFolder = strDir + "/sorvel-bench-" + std::to_string(getpid()) + "-peers";
    std::filesystem::create_directories(strFolder);
    return strFolder;
}

void RemovePeerFolder();

// The folder, made on first use and removed at exit, after every suite has gone (each
// is made after the folder).
const std::string& PeerFolder() {
    static const std::string theFolder = MakePeerFolder();
    static const bool bRemovedAtExit = std::atexit(RemovePeerFolder) == 0;
    (void)bRemovedAtExit;
    return theFolder;
}

void RemovePeerFolder() {
    std::error_code error;
    std::filesystem::remove_all(PeerFolder(), error);
}

// Every system over one data set, each saving under PeerFolder()/PREFIX..., and
// whether their saved data holds the data set.
class CPeerSuite {
public:
    CPeerSuite(const std::string& strPrefix, CPeerData data) : m_data(std::move(data)) {
        std::string strBase = PeerFolder() + "/" + strPrefix;
        m_peers.push_back(std::make_unique<CStorePeer>(strBase + ".store"));
#if defined(SORVEL_BENCH_WITH_SQLITE)
        m_peers.push_back(
            std::make_unique<CSqlitePeer>(CSqlitePeer::kFile, strBase + "-file.sqlite"));
        m_peers.push_back(
            std::make_unique<CSqlitePeer>(CSqlitePeer::kMemoryBackup, strBase + "-memory.sqlite"));
#endif
#if defined(SORVEL_BENCH_WITH_LMDB)
        m_peers.push_back(std::make_unique<CLmdbPeer>(strBase + "-lmdb"));
#endif
        m_peers.push_back(std::make_unique<CStdioPeer>(strBase + ".floor"));
    }

    CPeerData& GetData() noexcept {
        return m_data;
    }
    std::vector<OVPeer*> GetPeers() const {
        std::vector<OVPeer*> peers;
        for (const auto& pPeer : m_peers) peers.push_back(pPeer.get());
        return peers;
    }
    // The systems whose save is a step of its own.
    std::vector<OVPeer*> GetSavers() const {
        std::vector<OVPeer*> peers;
        for (const auto& pPeer : m_peers)
            if (pPeer->HasSave()) peers.push_back(pPeer.get());
        return peers;
    }

    // Builds and saves the data in every system, unless their saved data holds it.
    void EnsureSaved() {
        if (m_bSaved) return;
        for (const auto& pPeer : m_peers) {
            pPeer->Close();
            pPeer->RemoveFiles();
            pPeer->BuildAndSave(m_data);
            pPeer->Close();
        }
        m_bSaved = true;
    }
    // Whether the saved data of every system holds the data set.
    void SetSaved(bool bSaved) noexcept {
        m_bSaved = bSaved;
    }

private:
    CPeerData m_data;
    std::vector<std::unique_ptr<OVPeer>> m_peers;
    bool m_bSaved = false;
};

CPeerSuite& SmallSuite() {
    static CPeerSuite theSuite(
        "small", CPeerData(theSizes.m_nSmallStreams, theSizes.m_nSmallBytes, true, kSmallSeed));
    return theSuite;
}

CPeerSuite& BigSuite() {
    static CPeerSuite theSuite(
        "big", CPeerData(theSizes.m_nBigStreams, theSizes.m_nBigBytes, false, kBigSeed));
    return theSuite;
}

// The small data set again, in files of its own, which the change benchmark changes.
CPeerSuite& ChangeSuite() {
    static CPeerSuite theSuite(
        "change", CPeerData(theSizes.m_nSmallStreams, theSizes.m_nSmallBytes, true, kSmallSeed));
    return theSuite;
}

// Runs the benchmark's body; a failure of a system ends the benchmark with its message.
template <typename Body>
void Guarded(benchmark::State& state, Body&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// Loads each system's saved data and compares it with data; false, with the first
// difference in the state, when a system read back something else.
bool CheckSaved(benchmark::State& state, const std::vector<OVPeer*>& peers, const CPeerData& data) {
    for (OVPeer* pPeer : peers) {
        pPeer->Close();
        pPeer->Load();
        std::string strDiffers = pPeer->Compare(data);
        pPeer->Close();
        if (!strDiffers.empty()) {
            state.SkipWithError((std::string(pPeer->GetName()) +
                                 " read back other data than it saved: " + strDiffers)
                                    .c_str());
            return false;
        }
    }
    return true;
}

void CloseAll(const std::vector<OVPeer*>& peers) {
    for (OVPeer* pPeer : peers) pPeer->Close();
}

// Workloads 1 and 3: from nothing to the saved data.
void BuildAndSave(benchmark::State& state, CPeerSuite& suite) {
    const CPeerData& data = suite.GetData();
    std::vector<OVPeer*> peers = suite.GetPeers();
    // Until every system has read back what it saved again.
    suite.SetSaved(false);
    CRotatedRun run(state, peers);
    for (auto _ : state) {
        run.Round(
            [](OVPeer& peer) {
                peer.Close();
                peer.RemoveFiles();
            },
            [&](OVPeer& peer) { peer.BuildAndSave(data); });
    }
    run.Report();
    if (CheckSaved(state, peers, data)) suite.SetSaved(true);
}

// Workload 2: the save of what was built, for the systems that have one.
void SaveAlone(benchmark::State& state, CPeerSuite& suite) {
    const CPeerData& data = suite.GetData();
    std::vector<OVPeer*> peers = suite.GetSavers();
    for (OVPeer* pPeer : peers) {
        pPeer->Close();
        pPeer->RemoveFiles();
        pPeer->BuildAndSave(data);
    }
    CRotatedRun run(state, peers);
    for (auto _ : state) {
        run.Round([](OVPeer& peer) { peer.RemoveFiles(); }, [](OVPeer& peer) { peer.Save(); });
    }
    run.Report();
    CheckSaved(state, peers, data);
}

// Workloads 4 and 5: the saved data into memory.
void Load(benchmark::State& state, CPeerSuite& suite) {
    suite.EnsureSaved();
    const CPeerData& data = suite.GetData();
    std::vector<OVPeer*> peers = suite.GetPeers();
    CRotatedRun run(state, peers);
    for (auto _ : state) {
        run.Round([](OVPeer& peer) { peer.Close(); }, [](OVPeer& peer) { peer.Load(); });
    }
    run.Report();
    for (OVPeer* pPeer : peers) {
        std::string strDiffers = pPeer->Compare(data);
        pPeer->Close();
        if (!strDiffers.empty()) {
            state.SkipWithError(
                (std::string(pPeer->GetName()) + " loaded other data than it saved: " + strDiffers)
                    .c_str());
            break;
        }
    }
    CloseAll(peers);
}

// The lookups' names: indices of the small streams, at random with a fixed seed.
const std::vector<uint32_t>& LookupOrder() {
    static const std::vector<uint32_t> theOrder = [] {
        std::mt19937 random(kLookupSeed);
        std::uniform_int_distribution<uint32_t> pick(0, theSizes.m_nSmallStreams - 1);
        std::vector<uint32_t> order(theSizes.m_nLookups);
        for (uint32_t& i : order) i = pick(random);
        return order;
    }();
    return theOrder;
}

// Workload 6: random lookups and the first value of each stream found.
void LookUp(benchmark::State& state, CPeerSuite& suite) {
    suite.EnsureSaved();
    const CPeerData& data = suite.GetData();
    const std::vector<uint32_t>& order = LookupOrder();
    uint32_t nExpectedSum = 0;
    for (uint32_t i : order) nExpectedSum += data.GetFirstValue(i);
    // Every stream once, untimed: the databases' page caches then hold what the lookups
    // read, as they soon would in a long run of lookups.
    std::vector<uint32_t> every(data.GetCount());
    for (uint32_t i = 0; i < every.size(); ++i) every[i] = i;
    std::vector<OVPeer*> peers = suite.GetPeers();
    for (OVPeer* pPeer : peers) {
        pPeer->Open();
        uint64_t nFound = 0;
        pPeer->LookUp(data, every, &nFound);
    }
    std::vector<bool> wrongSums(peers.size());
    std::vector<uint64_t> found(peers.size());
    CRotatedRun run(state, peers);
    for (auto _ : state) {
        run.Round([](OVPeer&) {},
                  [&](OVPeer& peer) {
                      size_t k = static_cast<size_t>(std::find(peers.begin(), peers.end(), &peer) -
                                                     peers.begin());
                      uint32_t nSum = peer.LookUp(data, order, &found[k]);
                      if (nSum != nExpectedSum) wrongSums[k] = true;
                  });
    }
    run.Report();
    uint64_t nExpectedFound = static_cast<uint64_t>(state.iterations()) * order.size();
    for (size_t k = 0; k < peers.size(); ++k) {
        if (found[k] != nExpectedFound || wrongSums[k]) {
            state.SkipWithError((std::string(peers[k]->GetName()) +
                                 (found[k] != nExpectedFound
                                      ? " found " + std::to_string(found[k]) + " of " +
                                            std::to_string(nExpectedFound) + " streams looked up"
                                      : " read other first values than were written"))
                                    .c_str());
            break;
        }
    }
    CloseAll(peers);
}

// Workload 7: one stream changed and saved, a new version and new bytes each round.
void ChangeOne(benchmark::State& state, CPeerSuite& suite) {
    suite.EnsureSaved();
    CPeerData& data = suite.GetData();
    size_t i = data.GetCount() / 2;
    std::vector<uint8_t> bytes(data.GetSize());
    std::vector<OVPeer*> peers = suite.GetPeers();
    for (OVPeer* pPeer : peers) pPeer->Open();
    CRotatedRun run(state, peers);
    for (auto _ : state) {
        int32_t nVersion = data.GetVersion(i) + 1;
        for (size_t k = 0; k < bytes.size(); ++k)
            bytes[k] = static_cast<uint8_t>(static_cast<uint32_t>(nVersion) * 131 + k);
        data.SetRecord(i, nVersion, bytes.data());
        run.Round([](OVPeer&) {}, [&](OVPeer& peer) { peer.ChangeOne(data, i); });
    }
    run.Report();
    CheckSaved(state, peers, data);
}

// The value of a "Name:   123 kB" line of /proc/self/status, in bytes; 0 when missing.
uint64_t StatusBytes(const char* pszName) {
    std::ifstream status("/proc/self/status");
    std::string strLine;
    size_t nName = std::strlen(pszName);
    while (std::getline(status, strLine)) {
        if (strLine.compare(0, nName, pszName) == 0 && strLine.size() > nName &&
            strLine[nName] == ':')
            return std::strtoull(strLine.c_str() + nName + 1, nullptr, 10) * 1024;
    }
    return 0;
}

// Runs this program as the memory benchmark's child for one system; false, with the
// reason in the state, when it gave no figures.
bool RunMemoryChild(benchmark::State& state, const char* pszSystem, double* pdRss, double* pdHeap) {
    std::string strOutput;
    if (!CChildRun::Run({kPeerMemoryChild, pszSystem, std::to_string(theSizes.m_nSmallStreams),
                         std::to_string(theSizes.m_nSmallBytes)},
                        &strOutput)) {
        state.SkipWithError(("the memory benchmark's child for the " + std::string(pszSystem) +
                             " failed: " + strOutput)
                                .c_str());
        return false;
    }
    std::istringstream figures(strOutput);
    if (!(figures >> *pdRss >> *pdHeap)) {
        state.SkipWithError(
            ("the memory benchmark's child printed no figures: " + strOutput).c_str());
        return false;
    }
    return true;
}

// The peak memory of building the small streams, the store's and the floor's, each in
// a child process of its own (see RunPeerMemoryChild).
void BM_PeerMemory(benchmark::State& state) {
    double adRss[2] = {0, 0};
    double adHeap[2] = {0, 0};
    bool bFigures = true;
    for (auto _ : state) {
        bFigures = RunMemoryChild(state, "store", &adRss[0], &adHeap[0]) &&
                   RunMemoryChild(state, "floor", &adRss[1], &adHeap[1]);
    }
    if (!bFigures) return;
    state.counters["store_rss_bytes"] = adRss[0];
    state.counters["store_heap_bytes"] = adHeap[0];
    state.counters["floor_rss_bytes"] = adRss[1];
    state.counters["floor_heap_bytes"] = adHeap[1];
}

}  // namespace

int RunPeerMemoryChild(int argc, char** argv) {
    if (argc != 5) return 2;
    std::string strSystem = argv[2];
    uint32_t nStreams = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    uint32_t nBytes = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    if ((strSystem != "store" && strSystem != "floor") || nStreams == 0 || nBytes == 0 ||
        nBytes % 4 != 0)
        return 2;
    try {
        // What both systems' processes hold alike before they build: the module, loaded
        // by the host, and the data.
        CBenchHost::Get();
        CPeerData data(nStreams, nBytes, true, kSmallSeed);
        CStorePeer store("");
        CStdioPeer floor("");
        // Free heap pages go back to the kernel first, so that what the build takes of
        // them counts as it comes back: otherwise blocks freed while the data was made
        // would serve the build unseen. Then the peak from here on: the kernel's
        // high-water mark, reset to the resident set of now (Linux 4.0 and later).
        malloc_trim(0);
        if (FILE* pClear = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", pClear);
            std::fclose(pClear);
        }
        uint64_t nRssBefore = StatusBytes("VmRSS");
        size_t nHeapBefore = mallinfo2().uordblks;
        if (strSystem == "store")
            store.Build(data);
        else
            floor.Build(data);
        uint64_t nPeak = StatusBytes("VmHWM");
        size_t nHeapAfter = mallinfo2().uordblks;
        if (nRssBefore == 0 || nPeak < nRssBefore || nHeapAfter < nHeapBefore) {
            std::printf("no figures: /proc/self/status or mallinfo2 gave none\n");
            return 1;
        }
        std::printf("%llu %llu\n", static_cast<unsigned long long>(nPeak - nRssBefore),
                    static_cast<unsigned long long>(nHeapAfter - nHeapBefore));
        return 0;
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
}

void RegisterPeerBenchmarks(const CPeerSizes& sizes) {
    theSizes = sizes;
    // Rounds per repetition: enough for a second or so of each.
    auto Rounds = [&](int64_t nFull) { return sizes.m_bQuick ? 1 : nFull; };
    struct Workload {
        const char* pszName;
        void (*pRun)(benchmark::State&, CPeerSuite&);
        CPeerSuite& (*pSuite)();
        int64_t nRounds;
    };
    const Workload aWorkloads[] = {
        {"BM_PeerBuildSaveSmall", BuildAndSave, SmallSuite, 3},
        {"BM_PeerSaveSmall", SaveAlone, SmallSuite, 10},
        {"BM_PeerBuildSaveBig", BuildAndSave, BigSuite, 3},
        {"BM_PeerLoadSmall", Load, SmallSuite, 5},
        {"BM_PeerLoadBig", Load, BigSuite, 5},
        {"BM_PeerLookUp", LookUp, SmallSuite, 1},
        {"BM_PeerChangeOne", ChangeOne, ChangeSuite, 10},
    };
    for (const Workload& workload : aWorkloads) {
        benchmark::RegisterBenchmark(workload.pszName,
                                     [workload](benchmark::State& state) {
                                         Guarded(state,
                                                 [&] { workload.pRun(state, workload.pSuite()); });
                                     })
            ->Iterations(Rounds(workload.nRounds))
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_PeerMemory", BM_PeerMemory)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}
