// CMapStream: a stream as the standard library would hold one, the value of a CMapStore
// entry: a version, a byte buffer (64 cleared bytes when made, as a store's stream) and
// a cursor.
#ifndef SORVEL_BENCH_MAPSTREAM_H
#define SORVEL_BENCH_MAPSTREAM_H

#include <cstdint>
#include <vector>

class CMapStream {
public:
    static constexpr uint32_t kInitialCapacity = 64;

    CMapStream() : m_nVersion(1), m_buffer(kInitialCapacity), m_nPosition(0) {}

    int32_t m_nVersion;
    std::vector<uint8_t> m_buffer;
    uint32_t m_nPosition;
};

#endif  // SORVEL_BENCH_MAPSTREAM_H
