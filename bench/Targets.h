// The rows of the ratio table, each module benchmark with its baseline and its target;
// and those of the peer table.
#ifndef SORVEL_BENCH_TARGETS_H
#define SORVEL_BENCH_TARGETS_H

#include "bench/PeerSizes.h"
#include "bench/PeerTable.h"
#include "bench/RatioTable.h"

// Adds every comparison, growth and quantity that the benchmarks measure; bQuick leaves
// out the million-stream sizes, which a quick run does not measure.
void AddTargets(CRatioTable& table, bool bQuick);

// Adds the peer table's columns, its rows (the peer benchmarks at these sizes), their
// targets and the memory row.
void AddPeerTargets(CPeerTable& table, const CPeerSizes& sizes);

#endif  // SORVEL_BENCH_TARGETS_H
