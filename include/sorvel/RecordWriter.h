// CRecordWriter: the one writer of a store image's records, beside the one reader
// (sorvel/RecordReader.h), for the store's saving and for every host that makes an image
// of its own (a record to load, headers without their bytes).
//
// It writes into a storing archive, from the archive's current place on, in one forward
// pass (sorvel/StoreFormat.h has the grammar): WriteCount() first, then for each record
// WriteHeader() (the name in the string form, the version, the size) followed by the
// record's bytes, through WriteData() or laid beside the header by the caller (an image
// made of pieces), or WriteRecord() for both at once. The writer keeps no count of what
// was written: the count, the headers and the bytes agreeing is the caller's part.
//
// A size that a record's signed size field cannot say raises CArchiveException::badFormat
// naming the stream before any byte of the record is written (CheckSize() tells it
// beforehand, for a save that must write nothing at all then). What the archive and its
// file raise comes through as it is.
//
// The writer does not own the archive; the archive must outlive it.
#ifndef SORVEL_RECORDWRITER_H
#define SORVEL_RECORDWRITER_H

#include <cstdint>

#include "sorvel/Archive.h"
#include "sorvel/Export.h"
#include "sorvel/StoreFormat.h"
#include "sorvel/String.h"

class SORVEL_CLASSLIB_API CRecordWriter {
public:
    // REQUIRES: ar is storing and outlives the writer.
    explicit CRecordWriter(CArchive& ar) noexcept : m_ar(ar) {}

    CRecordWriter(const CRecordWriter&) = delete;
    CRecordWriter& operator=(const CRecordWriter&) = delete;

    // Raises CArchiveException::badFormat at nOffset ("stream 'ab' holds 2147483648 bytes,
    // more than a store image can record") when a record cannot hold nSize bytes.
    static void CheckSize(const CString& strName, uint64_t nSize, uint64_t nOffset) {
        if (nSize > sorvel::format::kMaxStreamSize) RaiseTooLarge(strName, nSize, nOffset);
    }

    // Writes the count field; raises CArchiveException::badFormat for a count above
    // 2147483647, which the signed field would say as no records. REQUIRES: called once,
    // before the first record.
    void WriteCount(uint64_t nCount);
    // Writes a record's header, for nSize bytes to follow it; raises as CheckSize().
    // Inline, as the archive's values are: a save writes one a stream.
    void WriteHeader(const CString& strName, int32_t nVersion, uint64_t nSize) {
        if (nSize > sorvel::format::kMaxStreamSize)
            RaiseTooLarge(strName, nSize, m_ar.GetPosition());
        m_ar << strName;
        m_ar << nVersion;
        m_ar << static_cast<int32_t>(nSize);
    }
    // Writes nCount bytes of the current record.
    void WriteData(const void* pBuf, uint32_t nCount) { m_ar.Write(pBuf, nCount); }
    // Writes a whole record: its header, then the nSize bytes at pData straight from
    // where they are (the archive hands large runs to its file without copying them).
    void WriteRecord(const CString& strName, int32_t nVersion, const void* pData, uint32_t nSize) {
        WriteHeader(strName, nVersion, nSize);
        m_ar.Write(pData, nSize);
    }

private:
    // Raises the fault of CheckSize() for a record of nSize bytes at nOffset.
    [[noreturn]] static void RaiseTooLarge(const CString& strName, uint64_t nSize,
                                           uint64_t nOffset);

    CArchive& m_ar;  // the image's archive, storing; not owned
};

#endif  // SORVEL_RECORDWRITER_H
