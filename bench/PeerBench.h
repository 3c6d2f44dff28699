// The store against the systems a user would pick instead (the peers): SQLite with a
// file database and in memory with the backup API, LMDB, and a std::map written with
// stdio (the floor), on the same records, each system once a round (CRotatedRun); and
// the peak memory of building the small streams, the store's and the floor's, each in a
// fresh process. bench/README.md says what each system does.
//
// SQLite and LMDB take part when the build found them (SORVEL_BENCH_WITH_SQLITE,
// SORVEL_BENCH_WITH_LMDB); the store and the floor always do.
#ifndef SORVEL_BENCH_PEERBENCH_H
#define SORVEL_BENCH_PEERBENCH_H

#include "bench/PeerSizes.h"

// The first argument that makes the program the child process of the memory benchmark:
//     sorvel_bench --peer-memory-child store|floor STREAMS BYTES
// which builds that many streams of that many bytes in the store or in the floor's map
// and prints, on one line, the rise of the peak resident set and of the allocator's
// bytes in use over what the process held before it built them.
constexpr const char* kPeerMemoryChild = "--peer-memory-child";

// Registers the peer benchmarks (BM_Peer...) at these sizes.
void RegisterPeerBenchmarks(const CPeerSizes& sizes);

// The child's whole run: 0 when it printed its figures, 1 when it failed, 2 for
// arguments it does not understand.
int RunPeerMemoryChild(int argc, char** argv);

#endif  // SORVEL_BENCH_PEERBENCH_H
