// CStreamRecord: what the header of one stream record in a store file says, and where
// the record lies in the file.
//
// A record is the stream's name in the archive string form, its version, its size and
// size bytes (see archive/StoreArchive.h). The scanner fills these in; the bytes
// themselves are not kept.
#ifndef SORVEL_TOOLS_STREAMRECORD_H
#define SORVEL_TOOLS_STREAMRECORD_H

#include <cstdint>

#include "sorvel/String.h"

class CStreamRecord {
public:
    // Bytes of the shortest string form for a name of nLength characters.
    static uint32_t CanonicalNameFieldSize(uint32_t nLength) noexcept {
        return nLength < 0xFF ? 1 + nLength : nLength < 0xFFFE ? 3 + nLength : 7 + nLength;
    }

    uint32_t m_nIndex = 0;          // place in the file, 0 for the first record
    uint64_t m_nOffset = 0;         // file offset of the record's first byte
    uint64_t m_nNameFieldSize = 0;  // bytes of the name field: marker, length and characters
    CString m_strName;              // the stream's name
    int32_t m_nVersion = 0;         // the stream's version
    uint32_t m_nSize = 0;           // bytes of stream data; a negative size never gets here
    uint64_t m_nDataOffset = 0;     // file offset of the first byte of stream data
};

#endif  // SORVEL_TOOLS_STREAMRECORD_H
