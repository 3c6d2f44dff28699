// CRecordHeader: what the header of one record of a store image says, and where the
// record lies in the archive. CRecordReader fills it in; the record's bytes are not in
// it.
#ifndef SORVEL_RECORDHEADER_H
#define SORVEL_RECORDHEADER_H

#include <cstdint>

#include "sorvel/String.h"

class CRecordHeader {
public:
    uint32_t m_nIndex = 0;          // place in the image, 0 for the first record
    uint64_t m_nOffset = 0;         // archive offset of the record's first byte (its name)
    uint64_t m_nNameFieldSize = 0;  // bytes of the name field: marker, length and characters
    CString m_strName;              // the stream's name, 0 bytes inside included
    int32_t m_nVersion = 0;         // the stream's version stamp
    uint32_t m_nSize = 0;           // bytes of stream data; a negative size never gets here
    uint64_t m_nDataOffset = 0;     // archive offset of the first byte of stream data
};

#endif  // SORVEL_RECORDHEADER_H
