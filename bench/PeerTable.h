// CPeerTable: the store against its peers, workload by workload.
//
// The peer benchmarks (CRotatedRun) report per repetition the CPU nanoseconds of one
// workload for each system as KEY_ns, KEY being the system's key. A row is one
// benchmark: the store's time and, per peer column, the peer's time and the ratio store
// / peer; times are medians over the repetitions and the ratio is the median of the
// repetitions' own ratios. A peer without the counter (a step it does not have, or a
// peer not built) shows "-". Targets bound the ratio against one peer (at most) and are
// listed after the rows with met or MISSED; a target without figures counts as missed.
// A memory row reads KEY_rss_bytes and KEY_heap_bytes of one benchmark for the store and
// one peer.
#ifndef SORVEL_BENCH_PEERTABLE_H
#define SORVEL_BENCH_PEERTABLE_H

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

class CPeerTable {
public:
    // The system every ratio is of.
    static constexpr const char* kStoreKey = "store";

    struct Column {
        std::string strTitle;  // as the table heads it
        std::string strKey;    // the peer's key
    };
    struct Row {
        std::string strWhat;       // the workload, as the table says it
        std::string strBenchmark;  // "BM_Name"
    };
    struct Target {
        std::string strBenchmark;  // a row's benchmark
        std::string strKey;        // a column's key
        double dAtMost;            // store time / peer time
    };
    struct Memory {
        std::string strWhat;
        std::string strBenchmark;
        std::string strKey;  // the peer set beside the store
        uint32_t nStreams;   // for the bytes per stream
    };

    void AddColumn(Column column) { m_columns.push_back(std::move(column)); }
    void AddRow(Row row) { m_rows.push_back(std::move(row)); }
    void AddTarget(Target target) { m_targets.push_back(std::move(target)); }
    void AddMemory(Memory memory) { m_memories.push_back(std::move(memory)); }

    // The counters of one repetition of a benchmark.
    void AddRun(const std::string& strName, const std::map<std::string, double>& counters);
    void AddError(const std::string& strName, const std::string& strMessage);

    // Prints the rows, the targets and the memory rows; returns the number of targets
    // missed or without figures.
    int Print(std::ostream& out) const;

private:
    using Repetitions = std::vector<std::map<std::string, double>>;

    // The median over the repetitions of KEY_SUFFIX; false when it has no figures.
    bool FindMedian(const std::string& strBenchmark, const std::string& strCounter,
                    double* pdValue) const;
    // The median of the repetitions' ratios store / peer; false without figures.
    bool FindRatio(const std::string& strBenchmark, const std::string& strKey,
                   double* pdRatio) const;
    // Why a benchmark has no figures.
    std::string Absence(const std::string& strBenchmark) const;
    std::string TitleOf(const std::string& strKey) const;
    std::string WhatOf(const std::string& strBenchmark) const;

    void PrintRows(std::ostream& out) const;
    int PrintTargets(std::ostream& out) const;
    void PrintMemories(std::ostream& out) const;
    void PrintErrors(std::ostream& out) const;

    std::vector<Column> m_columns;
    std::vector<Row> m_rows;
    std::vector<Target> m_targets;
    std::vector<Memory> m_memories;
    std::map<std::string, Repetitions> m_runs;    // by benchmark name
    std::map<std::string, std::string> m_errors;  // by benchmark name
};

#endif  // SORVEL_BENCH_PEERTABLE_H
