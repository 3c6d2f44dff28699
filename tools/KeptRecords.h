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
// Memory: a hash, an offset and a few numbers per record while the headers come in, and
// a bit per record after Finish(); never a stream's bytes and, over a regular file, no
// names: records whose hashes agree are compared by reading their names back from the
// file, a piece at a time (CStoreFileReader::ReadAt). Over a file read once (a pipe) the
// names must be kept to compare them, and are, once each.
#ifndef SORVEL_TOOLS_KEPTRECORDS_H
#define SORVEL_TOOLS_KEPTRECORDS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sorvel/RecordHeader.h"
#include "sorvel/String.h"
#include "tools/StoreFileReader.h"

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
    };

    // Names are read back through reader when it reads a regular file, and kept
    // otherwise (or when reader is null, for headers that come from elsewhere).
    // REQUIRES: reader outlives this object and is the one the headers come from.
    explicit CKeptRecords(const CStoreFileReader* pReader = nullptr) noexcept;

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

    // The whole name of the record at nOffset, nIndex.
    CString NameOf(uint64_t nOffset, uint32_t nIndex) const;
    // The records a and b name one stream.
    bool SameName(const CEntry& a, const CEntry& b) const;
    // The names of the records a and b are the same bytes, 0 bytes inside included.
    bool SameBytes(const CRecordRef& a, const CRecordRef& b) const;
    // The nCount bytes at nCharsA and at nCharsB of the file are the same.
    bool SameChars(uint64_t nCharsA, uint64_t nCharsB, uint32_t nCount) const;
    // Where the characters of the name of the record at nOffset begin, and its length.
    void LocateName(uint64_t nOffset, uint64_t* pnChars, uint32_t* pnLength) const;

    const CStoreFileReader* m_pReader;  // reads names back, or null
    bool m_bKeepNames;                  // names are held in m_names, not read back
    std::vector<CEntry> m_entries;      // one per record until Finish()
    std::vector<CString> m_names;       // every record's name, when they are kept
    std::vector<bool> m_dropped;        // by index: a later record replaces it
    size_t m_nKept = 0;                 // records kept
    std::vector<CDuplicate> m_duplicates;
};

#endif  // SORVEL_TOOLS_KEPTRECORDS_H
