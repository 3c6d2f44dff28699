// CDoublingBuffer: a byte buffer that values are appended to through OVValueSink, and
// that doubles when a value does not fit, starting at 64 bytes as a stream does. The
// baseline for a write slot: a virtual call, a room test, a store of the value.
//
// Grown space is not cleared, and nothing is checked beyond the room test; the buffer
// raises std::bad_alloc when it cannot grow. Owns its bytes.
#ifndef SORVEL_BENCH_DOUBLINGBUFFER_H
#define SORVEL_BENCH_DOUBLINGBUFFER_H

#include <cstdint>
#include <memory>

#include "bench/ValueSink.h"

class CDoublingBuffer final : public OVValueSink {
public:
    CDoublingBuffer();
    CDoublingBuffer(const CDoublingBuffer&) = delete;
    CDoublingBuffer& operator=(const CDoublingBuffer&) = delete;
    ~CDoublingBuffer() = default;

    void AppendDWord(uint32_t nValue) override;

    const uint8_t* GetData() const noexcept { return m_pData.get(); }
    uint32_t GetSize() const noexcept { return m_nSize; }

private:
    // Doubles the buffer, then appends.
    void AppendGrowing(uint32_t nValue);

    std::unique_ptr<uint8_t[]> m_pData;  // m_nCapacity bytes, the first m_nSize written
    uint32_t m_nCapacity;
    uint32_t m_nSize;
};

#endif  // SORVEL_BENCH_DOUBLINGBUFFER_H
