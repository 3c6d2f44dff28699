// CPeerReporter: hands every run to a CPeerTable and passes everything on to the
// reporter that shows the runs (the program's CRatioReporter), so that one run of the
// library fills both tables. The library talks only to this reporter; the one it wraps
// keeps its own output streams.
//
// REQUIRES: the wrapped reporter and the table outlive this one.
#ifndef SORVEL_BENCH_PEERREPORTER_H
#define SORVEL_BENCH_PEERREPORTER_H

#include <benchmark/benchmark.h>

#include <vector>

#include "bench/PeerTable.h"

class CPeerReporter final : public benchmark::BenchmarkReporter {
public:
    CPeerReporter(benchmark::BenchmarkReporter& shown, CPeerTable& table)
        : m_shown(shown), m_table(table) {}

    bool ReportContext(const Context& context) override { return m_shown.ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override { m_shown.Finalize(); }

private:
    benchmark::BenchmarkReporter& m_shown;
    CPeerTable& m_table;
};

#endif  // SORVEL_BENCH_PEERREPORTER_H
