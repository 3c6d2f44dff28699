/*
 * Files failed runs as errors and single repetitions as counter values in the table, then passes
 * the whole batch on unchanged.
 */
#include "bench/PeerReporter.h"

#include <map>
#include <string>

#include "bench/RatioReporter.h"

void CPeerReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        std::string strKey = CRatioReporter::KeyOf(run);
        if (run.error_occurred) {
            m_table.AddError(strKey, run.error_message);
        } else if (run.run_type != Run::RT_Aggregate) {
            // Aggregates stay out because the table takes its own medians.
            std::map<std::string, double> counters;
            for (const auto& [strName, counter] : run.counters) counters[strName] = counter.value;
            m_table.AddRun(strKey, counters);
        }
    }
    m_shown.ReportRuns(runs);
}
