// CPeerSizes: the sizes of the peer workloads. A quick run (a smoke test of the
// benchmarks and their read-back checks) uses a tenth of the streams and lookups and an
// eighth of the large streams, and one round of each workload.
#ifndef SORVEL_BENCH_PEERSIZES_H
#define SORVEL_BENCH_PEERSIZES_H

#include <cstdint>

class CPeerSizes {
public:
    static CPeerSizes For(bool bQuick) noexcept {
        return bQuick ? CPeerSizes{10000, 64, 8, 1024 * 1024, 100000, true}
                      : CPeerSizes{100000, 64, 64, 1024 * 1024, 1000000, false};
    }

    uint32_t m_nSmallStreams;  // the many small streams
    uint32_t m_nSmallBytes;    // each written as 4-byte values
    uint32_t m_nBigStreams;    // the few large streams
    uint32_t m_nBigBytes;      // each written in one piece
    uint32_t m_nLookups;       // random lookups among the small streams
    bool m_bQuick;             // one round per workload
};

#endif  // SORVEL_BENCH_PEERSIZES_H
