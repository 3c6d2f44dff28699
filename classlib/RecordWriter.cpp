/*
 * Keeps a store image within its signed 32-bit fields: too large a stream count is refused before
 * it is written, and an oversized stream is reported by its quoted name and size.
 */
#include "sorvel/RecordWriter.h"

#include <limits>
#include <string>

#include "sorvel/ArchiveException.h"

void CRecordWriter::RaiseTooLarge(const CString& strName, uint64_t nSize, uint64_t nOffset) {
    std::string strFault =
        "stream " +
        std::string(
            CArchiveException::QuoteName(strName.GetString(), strName.GetLength()).GetString()) +
        " holds " + std::to_string(nSize) + " bytes, more than a store image can record";
    throw CArchiveException(CArchiveException::badFormat, nOffset, strFault.c_str());
}

void CRecordWriter::WriteCount(uint64_t nCount) {
    // Compared in 64 bits before the cast: 2147483648 would otherwise be written as a negative
    // count.
    if (nCount > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        std::string strFault = "a store image cannot record " + std::to_string(nCount) + " streams";
        throw CArchiveException(CArchiveException::badFormat, m_ar.GetPosition(), strFault.c_str());
    }
    m_ar << static_cast<int32_t>(nCount);
}
