/*
 * Sets up a rotated run with a starting place that moves on with every construction, and turns its
 * nanosecond totals into counters of the mean per round.
 */
#include "bench/RotatedRun.h"

#include <string>

namespace {

// The rotation's place, carried from one run to the next.
size_t NextStart() noexcept {
    static size_t theNext = 0;
    return theNext++;
}

}  // namespace

CRotatedRun::CRotatedRun(benchmark::State& state, std::vector<OVPeer*> peers)
    : m_state(state),
      m_peers(std::move(peers)),
      m_nanoseconds(m_peers.size()),
      m_nStart(NextStart()) {}

void CRotatedRun::Report() {
    // Without a round there is nothing to divide by.
    if (m_nRounds == 0) return;
    for (size_t i = 0; i < m_peers.size(); ++i) {
        m_state.counters[std::string(m_peers[i]->GetKey()) + "_ns"] =
            static_cast<double>(m_nanoseconds[i]) / static_cast<double>(m_nRounds);
    }
}
