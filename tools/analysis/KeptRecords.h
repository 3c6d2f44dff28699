// CKeptRecords: which records of a store image loading keeps, worked out from their
// headers in file order without holding their names.
//
// Loading applies the records one after the other, and each replaces the stream of an
// earlier record whose name is the same as the directory compares names (CNameOrder: up
// to the first 0 byte). So of the records that name one stream the last is kept, and
// the others are duplicates that a load drops without a word. Add() takes the headers in
// file order and Finish() works out, once they are all in, which records are kept and
// each name that more than one record holds (a CDuplicate), for the program to report
// or to refuse.
//
// Time: Finish() sorts the records by a hash of their names, keyed afresh by each
// process so that names cannot be chosen to share one, then looks only at the records
// whose hashes agree. Each such run is first checked against its first record's name
// in file order (a name held many times costs one comparison a record); only a run that
// holds more than one name is sorted by the names themselves. However the names were
// chosen, the work is O(n log n) comparisons of names.
//
// Memory: a hash, an offset and two numbers per record (24 bytes) while the headers come
// in, and a bit per record after Finish(); never a stream's bytes and, over a regular
// file, no names: records whose hashes agree are compared by reading their names back
// from the file (CStoreFileReader::ReadAt) through two windows of kWindowBytes each,
// which every comparison of a Finish() or a Describe() reuses. Where a name's characters
// lie is what its header says (the name field's size), never decoded again; a name whose
// place the entry alone cannot tell (one that holds a 0 byte, or whose length is written
// in a longer form than needed) costs 12 bytes more. Over a file read once (a pipe) the
// names must be kept to compare them, and are, once each.
#ifndef SORVEL_TOOLS_ANALYSIS_KEPTRECORDS_H
#define SORVEL_TOOLS_ANALYSIS_KEPTRECORDS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sorvel/RecordHeader.h"
#include "sorvel/String.h"
#include "tools/analysis/StoreFileReader.h"

class CKeptRecords {
public:
    // A record as a report names it.
    class CRecordRef {
    public:
        uint32_t m_nIndex = 0;   // place in the image, 0 for the first record
        uint64_t m_nOffset = 0;  // offset of the record's first byte
    };
    // The records that name one stream, in file order: loading keeps the last.
    class CDuplicate {
    public:
        std::vector<CRecordRef> m_records;
        // Bytes of the names up to their first 0 byte, which are the same in each.
        uint32_t m_nCompared = 0;
    };
    // Hashes the nLength bytes of a name at pch. Records whose hashes differ name
    // different streams; any function is correct, a poor one only slower.
    using CHash = uint64_t (*)(const char* pch, size_t nLength);

    // Bytes of the file that a window of the comparison holds.
    static constexpr uint32_t kWindowBytes = 64 * 1024;

    // Names are read back through reader when it reads a regular file, and kept
    // otherwise (or when reader is null, for headers that come from elsewhere). pfnHash
    // groups the names, null for the process's keyed hash (tests give one under which
    // names collide). REQUIRES: reader outlives this object and is the one the headers
    // come from.
    explicit CKeptRecords(const CStoreFileReader* pReader = nullptr,
                          CHash pfnHash = nullptr) noexcept;

    // Takes the next record's header. REQUIRES: headers in file order, before Finish().
    void Add(const CRecordHeader& header);
    // Works out the kept records and the duplicates. REQUIRES: called once, after the
    // last Add().
    void Finish();

    // After Finish(): the record of header is the one loading keeps for its name.
    bool IsKept(const CRecordHeader& header) const { return IsKept(header.m_nIndex); }
    bool IsKept(uint32_t nIndex) const;
    // The streams that loading makes.
    size_t GetCount() const noexcept { return m_nKept; }
    // The names held by more than one record, in the order of their second records.
    const std::vector<CDuplicate>& GetDuplicates() const noexcept { return m_duplicates; }

    // "records 1 ('a') at byte 4 and 2 ('a\x00b') at byte 10 name one stream, since names
    // compare up to their first 0 byte"; the last clause only when the names' bytes
    // differ. Reads the names back as comparing does.
    std::string Describe(const CDuplicate& duplicate) const;

private:
    class CEntry {
    public:
        uint64_t m_nHash;      // of the name up to its first 0 byte
        uint64_t m_nOffset;    // the record's first byte, its name's length marker
        uint32_t m_nIndex;     // its place in the image
        uint32_t m_nCompared;  // bytes of the name up to its first 0 byte
    };
    // The name of a record that is not m_nCompared bytes after the shortest length
    // marker for them: one that holds a 0 byte, or one whose length is written in a
    // longer form. Few files hold any, so these are kept apart from the entries.
    class CIrregularName {
    public:
        uint32_t m_nIndex;   // the record's place in the image
        uint32_t m_nLength;  // bytes of the whole name
        uint8_t m_nMarker;   // bytes of the length marker before the characters
    };
    // Bytes of the file read back through one buffer of kWindowBytes, allocated at the
    // first read. A read that the buffer holds costs nothing; one just past it (names
    // read in file order) fills the buffer, so that the names of small records that lie
    // close together cost one read; one elsewhere (names in sorted order) reads little
    // more than it needs. Invariant: the buffer holds the file's bytes from m_nStart,
    // m_nLength of them.
    class CWindow {
    public:
        // The nCount bytes at nOffset, valid until the next Fetch(); the file's bytes end
        // at nEnd (no read goes past it). REQUIRES: nCount <= kWindowBytes and
        // nOffset + nCount <= nEnd.
        const uint8_t* Fetch(const CStoreFileReader& reader, uint64_t nOffset, uint32_t nCount,
                             uint64_t nEnd);

    private:
        std::unique_ptr<uint8_t[]> m_pBuffer;  // kWindowBytes, owned; null before a read
        uint64_t m_nStart = 0;                 // the file offset of the buffer's first byte
        uint32_t m_nLength = 0;                // bytes the buffer holds
    };

    // Where the characters of the name of the record at nOffset, nIndex, begin, and (in
    // *pnLength) the bytes of the whole name, of which nCompared come before a 0 byte.
    // REQUIRES: names are read back.
    uint64_t CharsOf(uint32_t nIndex, uint64_t nOffset, uint32_t nCompared,
                     uint32_t* pnLength) const;
    // Orders the names of a and b by their bytes up to the first 0 byte, shorter first;
    // 0 when they name one stream.
    int CompareNames(const CEntry& a, const CEntry& b, CWindow& windowA, CWindow& windowB) const;
    // Orders the nCount bytes at nCharsA and at nCharsB of the file as memcmp does.
    int CompareChars(uint64_t nCharsA, uint64_t nCharsB, uint32_t nCount, CWindow& windowA,
                     CWindow& windowB) const;
    // Resolves the run [nBegin, nEnd) of m_entries, whose hashes agree, into streams.
    void ResolveRun(size_t nBegin, size_t nEnd, CWindow& windowA, CWindow& windowB);
    // The entries [nBegin, nEnd), in file order, name one stream.
    void AddDuplicate(size_t nBegin, size_t nEnd);
    // The first bytes of the name of a record of duplicate, for a report.
    CString QuotedNameOf(const CDuplicate& duplicate, const CRecordRef& record,
                         CWindow& window) const;
    // The names of the records a and b of duplicate are the same bytes, 0 bytes inside
    // included.
    bool SameBytes(const CDuplicate& duplicate, const CRecordRef& a, const CRecordRef& b,
                   CWindow& windowA, CWindow& windowB) const;

    const CStoreFileReader* m_pReader;        // reads names back, or null
    bool m_bKeepNames;                        // names are held in m_names, not read back
    CHash m_pfnHash;                          // groups the names
    std::vector<CEntry> m_entries;            // one per record until Finish()
    std::vector<CIrregularName> m_irregular;  // by index, when names are read back
    std::vector<CString> m_names;             // every record's name, when they are kept
    uint64_t m_nEnd = 0;                      // the end of the last record's bytes
    std::vector<bool> m_dropped;              // by index: a later record replaces it
    size_t m_nKept = 0;                       // records kept
    std::vector<CDuplicate> m_duplicates;
};

#endif  // SORVEL_TOOLS_ANALYSIS_KEPTRECORDS_H
