// CRecordReader: the one reader of a store image's records, for the store's loading and
// for every host that lists or checks an image.
//
// It reads from a loading archive, from the archive's current place on, in one forward
// pass (sorvel/StoreFormat.h has the grammar): ReadCount() first, then Next() for each
// record's header. Between two Next() calls the caller may take the record's bytes with
// ReadData(); what it leaves unread, Next() passes over.
//
// Every fault raises CArchiveException with its cause and the archive offset of the
// field at fault, in the words that loading reports:
//     endOfFile  the data ends inside the count, a name, a version, a size or the bytes
//                ("the data ends inside the size of stream 'ab' (at byte 11)")
//     badFormat  a negative size, or the undefined string marker 0xFF 0xFFFE
// A negative count is no records, as loading reads it; IsCountNegative() tells it apart
// for hosts that want to warn. Nothing is allocated for a length that the data does not
// back beyond about twice the data there is (names are read in pieces).
//
// The reader does not own the archive; the archive must outlive it. What the archive's
// file raises comes through as it is (CFileException), and so does std::bad_alloc.
#ifndef SORVEL_RECORDREADER_H
#define SORVEL_RECORDREADER_H

#include <cstdint>

#include "sorvel/Archive.h"
#include "sorvel/Export.h"
#include "sorvel/RecordHeader.h"

class SORVEL_CLASSLIB_API CRecordReader {
public:
    // REQUIRES: ar is loading and outlives the reader.
    explicit CRecordReader(CArchive& ar) noexcept;

    CRecordReader(const CRecordReader&) = delete;
    CRecordReader& operator=(const CRecordReader&) = delete;

    // Reads the count field and returns the records it announces: 0 for a negative
    // count. REQUIRES: called once, before Next().
    uint32_t ReadCount();
    // The records the count announced, and whether the count was negative.
    uint32_t GetCount() const noexcept { return m_nCount; }
    bool IsCountNegative() const noexcept { return m_bNegativeCount; }

    // Passes over the bytes of the previous record that were not read, then reads the
    // next record's header into header and returns true; false after the last record,
    // when the whole image has been read.
    bool Next(CRecordHeader& header);
    // Copies up to nCount of the current record's bytes that were not read yet into pBuf
    // and returns how many; 0 once all are read. Raises endOfFile ("the bytes of stream
    // 'ab'", at the first byte of the bytes) when the data ends inside them.
    uint32_t ReadData(void* pBuf, uint32_t nCount);
    // Bytes of the current record not read yet.
    uint32_t GetDataLeft() const noexcept { return m_nDataLeft; }
    // True when the archive is known to hold the current record's bytes not read yet:
    // its buffer and what its file has left cover them. False when they do not, or when
    // the file cannot tell (a pipe).
    bool IsDataBacked() const noexcept;
    // How many of the current record's bytes not read yet the archive is known to hold
    // (its buffer and what its file has left, at most the bytes left), or kUnknownCount
    // when the file cannot tell.
    uint64_t GetKnownDataCount() const noexcept;
    static constexpr uint64_t kUnknownCount = UINT64_MAX;

    // Archive offset of the next byte the reader would take.
    uint64_t GetPosition() const noexcept { return m_ar.GetPosition(); }

private:
    // The fields of a record, for the words of a fault.
    enum class EField { name, version, size, bytes };
    // The data ends inside a field of record nIndex, which begins at nOffset.
    [[noreturn]] void RaiseEndOfField(uint64_t nOffset, EField eField, uint32_t nIndex) const;
    void SkipRest();

    // Faults show a name's first bytes; one more is kept, to tell a name was cut.
    static constexpr uint32_t kQuotedName = CArchiveException::kQuotedName + 1;

    CArchive& m_ar;          // the image's archive, loading; not owned
    uint32_t m_nCount;       // records the count announced
    uint32_t m_nNext;        // index of the next record to read
    bool m_bNegativeCount;   // the count field was negative
    uint32_t m_nDataLeft;    // bytes of the current record not read yet
    uint64_t m_nDataOffset;  // where the current record's bytes begin
    // The current record's name as faults in its bytes quote it: its first bytes, kept
    // here so that reading a record allocates nothing for its messages.
    char m_achQuoted[kQuotedName];
    uint32_t m_nQuoted;  // bytes of m_achQuoted in use
};

#endif  // SORVEL_RECORDREADER_H
