// CPeerRecord: one stream as a peer holds it in memory after building or loading: its
// version and a buffer of exactly its bytes. The buffer is never cleared first, so
// holding a record costs an allocation and a copy and nothing more: the floor should
// not pay for what the standard library's containers add (a std::vector clears what it
// grows to). Owns its bytes.
#ifndef SORVEL_BENCH_PEERRECORD_H
#define SORVEL_BENCH_PEERRECORD_H

#include <cstdint>
#include <cstring>
#include <memory>

class CPeerRecord {
public:
    CPeerRecord() = default;
    // A copy of the nSize bytes at pBytes.
    CPeerRecord(int32_t nVersion, const void* pBytes, uint32_t nSize)
        : m_nVersion(nVersion), m_nSize(nSize), m_pData(new uint8_t[nSize]) {
        if (nSize != 0) std::memcpy(m_pData.get(), pBytes, nSize);
    }

    int32_t m_nVersion = 0;
    uint32_t m_nSize = 0;
    std::unique_ptr<uint8_t[]> m_pData;  // m_nSize bytes
};

#endif  // SORVEL_BENCH_PEERRECORD_H
