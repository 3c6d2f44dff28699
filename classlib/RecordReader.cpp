/*
 * Walks the stream records of a store image over an archive: ReadCount() comes first, then Next()
 * for each header, with ReadData() in between for the bytes of the current record. m_nDataLeft
 * ties them together: Next() sets it from the record's size, ReadData() lowers it, and the
 * following Next() skips what is left so that the archive stands at a header again. An end of file
 * is raised anew in words that name the field it cut.
 */
#include "sorvel/RecordReader.h"

#include <cstring>
#include <string>

#include "sorvel/StoreFormat.h"

CRecordReader::CRecordReader(CArchive& ar) noexcept
    : m_ar(ar),
      m_nCount(0),
      m_nNext(0),
      m_bNegativeCount(false),
      m_nDataLeft(0),
      m_nDataOffset(0),
      m_achQuoted(),
      m_nQuoted(0) {}

uint32_t CRecordReader::ReadCount() {
    int32_t nCount = 0;
    try {
        m_ar >> nCount;
    } catch (const CArchiveException& e) {
        if (e.m_cause != CArchiveException::endOfFile) throw;
        throw CArchiveException(CArchiveException::endOfFile, e.m_nOffset, "the stream count");
    }
    // A negative count is remembered in the flag and taken as 0 records, so that Next() returns
    // false at once; cast as it stands, -1 would become 4294967295 records.
    m_bNegativeCount = nCount < 0;
    m_nCount = nCount < 0 ? 0 : static_cast<uint32_t>(nCount);
    return m_nCount;
}

void CRecordReader::RaiseEndOfField(uint64_t nOffset, EField eField, uint32_t nIndex) const {
    // Built only when a fault is raised, so that reading allocates nothing for words.
    std::string strField;
    // A name that was cut short cannot be quoted, so its record is told by number, counted from 1:
    // index 0 gives "stream record 1".
    if (eField == EField::name) {
        strField = "the name of stream record " + std::to_string(nIndex + 1);
    } else {
        // The table is indexed by the value of EField, so the two orders must change together.
        static const char* const apszFields[] = {"", "the version of stream ",
                                                 "the size of stream ", "the bytes of stream "};
        strField = apszFields[static_cast<int>(eField)];
        strField += CArchiveException::QuoteName(m_achQuoted, m_nQuoted).GetString();
    }
    throw CArchiveException(CArchiveException::endOfFile, nOffset, strField.c_str());
}

void CRecordReader::SkipRest() {
    if (m_nDataLeft == 0) return;
    uint64_t nSkipped = m_ar.Skip(m_nDataLeft);
    if (nSkipped < m_nDataLeft) {
        // Cleared before the fault is raised, or a later Next() would try to skip the same bytes
        // again.
        m_nDataLeft = 0;
        RaiseEndOfField(m_nDataOffset, EField::bytes, m_nNext - 1);
    }
    m_nDataLeft = 0;
}

bool CRecordReader::Next(CRecordHeader& header) {
    SkipRest();
    if (m_nNext == m_nCount) return false;
    header.m_nIndex = m_nNext;
    header.m_nOffset = m_ar.GetPosition();
    m_nQuoted = 0;
    // Moved on before each field is read, so that the handler below knows which one the end of
    // file cut.
    EField eField = EField::name;
    try {
        m_ar >> header.m_strName;
        uint32_t nLength = header.m_strName.GetLength();
        header.m_nNameFieldSize = m_ar.GetPosition() - header.m_nOffset;
        // One byte past what faults show, so that they can tell a name was cut.
        m_nQuoted = nLength < kQuotedName ? nLength : kQuotedName;
        if (m_nQuoted != 0) std::memcpy(m_achQuoted, header.m_strName.GetString(), m_nQuoted);

        eField = EField::version;
        m_ar >> header.m_nVersion;
        eField = EField::size;
        // Taken before the read, so that a negative size is reported at the place of the size
        // field and not after it.
        uint64_t nSizeOffset = m_ar.GetPosition();
        int32_t nSize;
        m_ar >> nSize;
        if (nSize < 0) {
            std::string strFault = "negative size " + std::to_string(nSize) + " of stream " +
                                   CArchiveException::QuoteName(m_achQuoted, m_nQuoted).GetString();
            throw CArchiveException(CArchiveException::badFormat, nSizeOffset, strFault.c_str());
        }
        header.m_nSize = static_cast<uint32_t>(nSize);
    } catch (const CArchiveException& e) {
        if (e.m_cause != CArchiveException::endOfFile) throw;
        RaiseEndOfField(e.m_nOffset, eField, header.m_nIndex);
    }
    // The record becomes the current one here, after its whole header was read; a fault above
    // leaves m_nNext where it was and m_nDataLeft at 0.
    header.m_nDataOffset = m_ar.GetPosition();
    m_nDataOffset = header.m_nDataOffset;
    m_nDataLeft = header.m_nSize;
    ++m_nNext;
    return true;
}

// Whether the bytes still due are known to be there, which lets a caller test a claimed size
// before making room for it. A file that cannot tell its length counts as not backed.
bool CRecordReader::IsDataBacked() const noexcept {
    uint64_t nKnown = GetKnownDataCount();
    return nKnown != kUnknownCount && nKnown >= m_nDataLeft;
}

uint64_t CRecordReader::GetKnownDataCount() const noexcept {
    uint64_t nBuffered = m_ar.GetBufferedCount();
    if (m_nDataLeft <= nBuffered) return m_nDataLeft;
    try {
        const CFile* pFile = m_ar.GetFile();
        uint64_t nLength = pFile->GetLength();
        uint64_t nPosition = pFile->GetPosition();
        if (nPosition > nLength) return nBuffered;
        // The file's position lies past what the archive has buffered, so the two add up. With 100
        // bytes due, 20 buffered and the file at 500 of 550, 70 are known.
        uint64_t nHeld = nBuffered + (nLength - nPosition);
        return nHeld < m_nDataLeft ? nHeld : m_nDataLeft;
    } catch (...) {  // a file that cannot tell its length or place
        return kUnknownCount;
    }
}

uint32_t CRecordReader::ReadData(void* pBuf, uint32_t nCount) {
    // Clamped to the current record, so that a large nCount cannot run into the next header; once
    // the record is used up the result is 0.
    if (nCount > m_nDataLeft) nCount = m_nDataLeft;
    if (nCount == 0) return 0;
    uint32_t nGot = m_ar.Read(pBuf, nCount);
    m_nDataLeft -= nGot;
    if (nGot < nCount) {
        m_nDataLeft = 0;
        RaiseEndOfField(m_nDataOffset, EField::bytes, m_nNext - 1);
    }
    return nGot;
}
