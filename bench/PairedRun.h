// CPairedRun: a module operation and its baseline measured side by side, round by
// round, in one benchmark.
//
// Each round runs both, the module's first in one round and the baseline's first in
// the next, and times each with the thread's CPU clock; so both meet the same machine,
// moment for moment, and neither always finds the caches as the other left them. What
// the benchmark does between the two (setting up, checking) is not timed. Report() sets
// the counters the ratio table reads: module_ns and baseline_ns, the CPU nanoseconds per
// operation (a round holds nOpsPerRound operations of each side), and ratio.
#ifndef SORVEL_BENCH_PAIREDRUN_H
#define SORVEL_BENCH_PAIREDRUN_H

#include <benchmark/benchmark.h>

#include <cstdint>

class CPairedRun {
public:
    explicit CPairedRun(benchmark::State& state, double dOpsPerRound = 1) noexcept
        : m_state(state), m_dOpsPerRound(dOpsPerRound) {}
    CPairedRun(const CPairedRun&) = delete;
    CPairedRun& operator=(const CPairedRun&) = delete;

    template <typename Module, typename Baseline>
    void Round(Module&& module, Baseline&& baseline) {
        if (m_bModuleFirst) {
            m_nModule += Timed(module);
            m_nBaseline += Timed(baseline);
        } else {
            m_nBaseline += Timed(baseline);
            m_nModule += Timed(module);
        }
        m_bModuleFirst = !m_bModuleFirst;
        ++m_nRounds;
    }

    // Sets module_ns, baseline_ns and ratio.
    void Report();

    // The thread's CPU time in nanoseconds.
    static int64_t ThreadNanoseconds() noexcept;

private:
    template <typename Operation>
    static int64_t Timed(Operation& operation) {
        int64_t nStart = ThreadNanoseconds();
        operation();
        benchmark::ClobberMemory();
        return ThreadNanoseconds() - nStart;
    }

    benchmark::State& m_state;
    double m_dOpsPerRound;
    int64_t m_nModule = 0;    // CPU ns spent in the module's side
    int64_t m_nBaseline = 0;  // and in the baseline's
    int64_t m_nRounds = 0;
    bool m_bModuleFirst = true;
};

#endif  // SORVEL_BENCH_PAIREDRUN_H
