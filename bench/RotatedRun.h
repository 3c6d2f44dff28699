// CRotatedRun: several systems measured on one workload in one benchmark, each once a
// round, the first of one round the second of the next, and so on round the systems;
// so every system meets the same machine, moment for moment, and none always finds the
// caches as a given other left them. The rotation goes on from one run to the next, so
// that a repetition of a single round starts with another system than the one before.
//
// Round(prepare, operation) calls, for each system in the round's order, prepare(peer)
// untimed and then operation(peer), timed with the thread's CPU clock (system time
// included: the file systems' work on tmpfs is the thread's own). Report() sets the
// counter KEY_ns of every system (OVPeer::GetKey), the CPU nanoseconds of one
// operation: the mean over the rounds of this repetition.
#ifndef SORVEL_BENCH_ROTATEDRUN_H
#define SORVEL_BENCH_ROTATEDRUN_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "bench/PairedRun.h"
#include "bench/Peer.h"

class CRotatedRun {
public:
    CRotatedRun(benchmark::State& state, std::vector<OVPeer*> peers);
    CRotatedRun(const CRotatedRun&) = delete;
    CRotatedRun& operator=(const CRotatedRun&) = delete;

    template <typename Prepare, typename Operation>
    void Round(Prepare&& prepare, Operation&& operation) {
        size_t nPeers = m_peers.size();
        for (size_t k = 0; k < nPeers; ++k) {
            size_t i = (m_nStart + static_cast<size_t>(m_nRounds) + k) % nPeers;
            OVPeer& peer = *m_peers[i];
            prepare(peer);
            int64_t nStart = CPairedRun::ThreadNanoseconds();
            operation(peer);
            benchmark::ClobberMemory();
            m_nanoseconds[i] += CPairedRun::ThreadNanoseconds() - nStart;
        }
        ++m_nRounds;
    }

    // Sets KEY_ns for every system.
    void Report();

private:
    benchmark::State& m_state;
    std::vector<OVPeer*> m_peers;
    std::vector<int64_t> m_nanoseconds;  // per system, over the rounds
    size_t m_nStart;                     // the system that starts the first round
    int64_t m_nRounds = 0;
};

#endif  // SORVEL_BENCH_ROTATEDRUN_H
