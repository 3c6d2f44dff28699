/*
 * Reads the calling thread's CPU clock, which stands still while the thread sleeps, and averages
 * the summed times per operation.
 */
#include "bench/PairedRun.h"

#include <time.h>

int64_t CPairedRun::ThreadNanoseconds() noexcept {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void CPairedRun::Report() {
    // Without rounds, dOps would be a zero divisor.
    if (m_nRounds == 0) return;
    double dOps = static_cast<double>(m_nRounds) * m_dOpsPerRound;
    double dModule = static_cast<double>(m_nModule) / dOps;
    double dBaseline = static_cast<double>(m_nBaseline) / dOps;
    m_state.counters["module_ns"] = dModule;
    m_state.counters["baseline_ns"] = dBaseline;
    // For example, 30 ns against 15 gives 2; a zero baseline reports 0.
    m_state.counters["ratio"] = dBaseline > 0 ? dModule / dBaseline : 0;
}
