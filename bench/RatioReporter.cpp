/*
 * Sorts the benchmark library's runs: errors go to both table and console, the counters of single
 * repetitions to the table, and medians or unrepeated runs to the console.
 */
#include "bench/RatioReporter.h"

#include <map>

std::string CRatioReporter::KeyOf(const Run& run) {
    const benchmark::BenchmarkName& name = run.run_name;
    return name.args.empty() ? name.function_name : name.function_name + "/" + name.args;
}

void CRatioReporter::ReportRuns(const std::vector<Run>& runs) {
    std::vector<Run> shown;
    for (const Run& run : runs) {
        std::string strKey = KeyOf(run);
        if (run.error_occurred) {
            m_table.AddError(strKey, run.error_message);
            shown.push_back(run);
            continue;
        }
        // Aggregates stay out of the table, which takes medians itself: one added there would
        // count as a further repetition.
        if (run.run_type == Run::RT_Aggregate) {
            if (run.aggregate_name == "median") shown.push_back(run);
            continue;
        }
        if (run.repetitions <= 1) shown.push_back(run);
        std::map<std::string, double> counters;
        for (const auto& [strName, counter] : run.counters) counters[strName] = counter.value;
        m_table.AddRun(strKey, counters);
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
}
