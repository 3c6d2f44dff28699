// CCursorReader: reads values at a cursor through OVValueSource, over bytes it borrows.
// The baseline for a read slot: a virtual call, a load at the cursor, the cursor moved.
//
// Nothing is checked: REQUIRES that the caller reads no further than the bytes go.
// The bytes must outlive the reader.
#ifndef SORVEL_BENCH_CURSORREADER_H
#define SORVEL_BENCH_CURSORREADER_H

#include <cstdint>

#include "bench/ValueSource.h"

class CCursorReader final : public OVValueSource {
public:
    explicit CCursorReader(const uint8_t* pData) noexcept : m_pData(pData), m_nPosition(0) {}
    CCursorReader(const CCursorReader&) = delete;
    CCursorReader& operator=(const CCursorReader&) = delete;
    ~CCursorReader() = default;

    void ReadDWord(uint32_t* pValue) override;
    void Rewind() noexcept { m_nPosition = 0; }

private:
    const uint8_t* m_pData;  // the bytes read; borrowed
    uint32_t m_nPosition;    // the cursor
};

#endif  // SORVEL_BENCH_CURSORREADER_H
