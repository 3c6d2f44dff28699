// sorvel_bench: the module against its baselines, and the table of their ratios.
//
//     sorvel_bench [--quick] [--strict] [--peers] [benchmark library flags...]
//
// Runs every benchmark, each timing a module operation and its baseline in alternate
// rounds (CPairedRun), and prints, after the library's own report, one table: each
// figure with its baseline, the ratio, the target and whether it was met. By default
// each benchmark is repeated 5 times and the medians are taken, so that a noisy moment
// does not decide. Then the peer table: the store against SQLite, LMDB and a std::map
// with stdio on the same workloads (bench/PeerBench.h).
// --quick runs each benchmark briefly, once, and leaves out the million-stream sizes:
// a smoke test of the benchmarks and their checks, not a measurement. --strict makes a
// missed target fail the run. --peers runs the peer benchmarks alone and prints only
// their table; with --strict, a missed peer target fails the run (without --peers the
// peer targets never do). Library flags given after these override the defaults.
//
// Exit status: 0; 1 when a benchmark's own check of its results failed, or with
// --strict when a target was missed; 2 when the module cannot be loaded or a flag is not
// understood.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "bench/BenchHost.h"
#include "bench/PeerBench.h"
#include "bench/PeerReporter.h"
#include "bench/PeerTable.h"
#include "bench/PiecesBench.h"
#include "bench/RatioReporter.h"
#include "bench/RatioTable.h"
#include "bench/Targets.h"

int main(int argc, char** argv) {
    // The pieces benchmark's child measures the allocator as a host meets it.
    if (argc > 1 && std::strcmp(argv[1], kPiecesChild) == 0) return RunPiecesChild(argc, argv);
    // The allocator keeps what is freed, large blocks included, for the next request:
    // each iteration then measures the code on both sides of a comparison on memory that
    // has been touched before, not the kernel's first touch of fresh pages, which costs
    // both sides alike but comes and goes with the heap's history by more than the
    // differences measured. The pieces benchmark, which measures just that first touch,
    // runs its sides in child processes that return above, before this.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, -1);
    if (argc > 1 && std::strcmp(argv[1], kPeerMemoryChild) == 0)
        return RunPeerMemoryChild(argc, argv);

    bool bQuick = false;
    bool bStrict = false;
    bool bPeers = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            bQuick = true;
        } else if (std::strcmp(argv[i], "--strict") == 0) {
            bStrict = true;
        } else if (std::strcmp(argv[i], "--peers") == 0) {
            bPeers = true;
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::cout << "usage: sorvel_bench [--quick] [--strict] [--peers] [benchmark library "
                         "flags...]\n"
                         "  --quick   each benchmark briefly and once, no million-stream sizes\n"
                         "  --strict  exit 1 when a target is missed\n"
                         "  --peers   only the store against SQLite, LMDB and std::map+stdio\n";
            benchmark::PrintDefaultHelp();
            return 0;
        } else {
            args.emplace_back(argv[i]);
        }
    }

    std::vector<std::string> flags;
    if (bQuick) {
        flags = {"--benchmark_repetitions=1", "--benchmark_min_time=0.001",
                 "--benchmark_filter=-/1000000$"};
    } else {
        flags = {"--benchmark_repetitions=5", "--benchmark_min_time=0.3"};
    }
    if (bPeers) flags.emplace_back("--benchmark_filter=^BM_Peer");
    flags.insert(flags.end(), args.begin(), args.end());
    std::vector<char*> argvBench{argv[0]};
    for (std::string& strFlag : flags) argvBench.push_back(strFlag.data());
    int argcBench = static_cast<int>(argvBench.size());
    argvBench.push_back(nullptr);
    benchmark::Initialize(&argcBench, argvBench.data());
    if (benchmark::ReportUnrecognizedArguments(argcBench, argvBench.data())) return 2;

    try {
        CBenchHost::Get();
    } catch (const std::exception& e) {
        std::cerr << "sorvel_bench: " << e.what() << "\n";
        return 2;
    }

    CPeerSizes peerSizes = CPeerSizes::For(bQuick);
    RegisterPeerBenchmarks(peerSizes);
    CRatioTable table;
    AddTargets(table, bQuick);
    CPeerTable peerTable;
    AddPeerTargets(peerTable, peerSizes);
    CRatioReporter reporter(table);
    CPeerReporter peerReporter(reporter, peerTable);
    benchmark::RunSpecifiedBenchmarks(&peerReporter);
    benchmark::Shutdown();

    int nMissed = bPeers ? 0 : table.Print(std::cout);
    int nPeersMissed = peerTable.Print(std::cout);
    if (table.HasErrors()) return 1;
    return bStrict && (bPeers ? nPeersMissed : nMissed) != 0 ? 1 : 0;
}
