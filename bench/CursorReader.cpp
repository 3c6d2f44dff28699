/*
 * Decodes four little-endian bytes at the cursor and moves it past them.
 */
#include "bench/CursorReader.h"

#include <cstring>

#include "sorvel/ByteOrder.h"

void CCursorReader::ReadDWord(uint32_t* pValue) {
    // One load where the machine is little-endian.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(pValue, m_pData + m_nPosition, sizeof *pValue);
#else
    *pValue = sorvel::LoadLittleEndian<uint32_t>(m_pData + m_nPosition);
#endif
    m_nPosition += sizeof *pValue;
}
