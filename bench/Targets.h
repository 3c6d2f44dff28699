// The rows of the ratio table: each module benchmark with its baseline and its target.
#ifndef SORVEL_BENCH_TARGETS_H
#define SORVEL_BENCH_TARGETS_H

#include "bench/RatioTable.h"

// Adds every comparison, growth and quantity that the benchmarks measure; bQuick leaves
// out the million-stream sizes, which a quick run does not measure.
void AddTargets(CRatioTable& table, bool bQuick);

#endif  // SORVEL_BENCH_TARGETS_H
