/*
 * Appends little-endian values to a heap block that doubles when fewer than four bytes are free,
 * so the bytes copied by growth stay proportional to those appended.
 */
#include "bench/DoublingBuffer.h"

#include <cstring>
#include <utility>

#include "sorvel/ByteOrder.h"

namespace {

constexpr uint32_t kInitialCapacity = 64;

// One store where the machine is little-endian.
inline void StoreDWord(uint8_t* p, uint32_t nValue) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(p, &nValue, sizeof nValue);
#else
    sorvel::StoreLittleEndian(p, nValue);
#endif
}

}  // namespace

CDoublingBuffer::CDoublingBuffer()
    : m_pData(new uint8_t[kInitialCapacity]), m_nCapacity(kInitialCapacity), m_nSize(0) {}

void CDoublingBuffer::AppendDWord(uint32_t nValue) {
    // The growth is a tail call, so the common path saves no registers.
    if (m_nCapacity - m_nSize < sizeof nValue) return AppendGrowing(nValue);
    StoreDWord(m_pData.get() + m_nSize, nValue);
    m_nSize += sizeof nValue;
}

void CDoublingBuffer::AppendGrowing(uint32_t nValue) {
    // Allocated before any member changes, so a failed allocation leaves the buffer as it was.
    std::unique_ptr<uint8_t[]> pData(new uint8_t[2 * static_cast<size_t>(m_nCapacity)]);
    std::memcpy(pData.get(), m_pData.get(), m_nSize);
    m_pData = std::move(pData);
    m_nCapacity *= 2;
    // One doubling is enough: the 17th append finds 64 of 64 bytes used, grows to 128 and stores
    // at offset 64.
    StoreDWord(m_pData.get() + m_nSize, nValue);
    m_nSize += sizeof nValue;
}
