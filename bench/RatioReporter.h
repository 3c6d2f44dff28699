// CRatioReporter: the console reporter of the benchmark library, which also hands
// every run to a CRatioTable.
//
// Each repetition goes to the table with its counters (see CRatioTable). The console
// shows the medians when there are repetitions, every run otherwise, and every error. REQUIRES: the
// table outlives the reporter.
#ifndef SORVEL_BENCH_RATIOREPORTER_H
#define SORVEL_BENCH_RATIOREPORTER_H

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/RatioTable.h"

class CRatioReporter final : public benchmark::ConsoleReporter {
public:
    explicit CRatioReporter(CRatioTable& table) : m_table(table) {}

    void ReportRuns(const std::vector<Run>& runs) override;

    // The key a run is known by in the table: the benchmark's name and its arguments,
    // "BM_Name/arg", without the repetition and option suffixes the library adds.
    static std::string KeyOf(const Run& run);

private:
    CRatioTable& m_table;
};

#endif  // SORVEL_BENCH_RATIOREPORTER_H
