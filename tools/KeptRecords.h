// CKeptRecords: which records of a store image loading keeps, worked out from their
// headers in file order.
//
// Loading applies the records one after the other, and each replaces the stream of an
// earlier record whose name is the same as the directory compares names (CNameOrder: up
// to the first 0 byte). So of the records that name one stream the last is kept, and
// the others are duplicates that a load drops without a word. Add() takes the headers in
// file order; afterwards each name has its kept record, and each name that more than
// one record holds is a CDuplicate, for the program to report or to refuse.
//
// Memory: one header per stream (its name included) and, for each duplicated name, a
// reference to each of its records; never any stream bytes.
#ifndef SORVEL_TOOLS_KEPTRECORDS_H
#define SORVEL_TOOLS_KEPTRECORDS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sorvel/RecordHeader.h"
#include "sorvel/String.h"
#include "tools/NameOrder.h"

class CKeptRecords {
public:
    // A record as a report names it.
    class CRecordRef {
    public:
        uint32_t m_nIndex = 0;   // place in the image, 0 for the first record
        uint64_t m_nOffset = 0;  // offset of the record's first byte
        CString m_strName;       // its name, 0 bytes inside included
    };
    // The records that name one stream, in file order: loading keeps the last.
    class CDuplicate {
    public:
        std::vector<CRecordRef> m_records;
    };

    // Takes the next record's header. REQUIRES: headers in file order.
    void Add(const CRecordHeader& header);

    // The header of the record that loading keeps for strName, or null when no record
    // names that stream.
    const CRecordHeader* Find(const CString& strName) const;
    // header is the record that loading keeps for its name.
    bool IsKept(const CRecordHeader& header) const;
    // The streams that loading makes.
    size_t GetCount() const noexcept { return m_streams.size(); }
    // Calls fnVisit with the header of each kept record, in the order of names.
    template <typename FnVisit>
    void ForEachKept(FnVisit fnVisit) const {
        for (const auto& entry : m_streams) fnVisit(entry.second.m_header);
    }
    // The names held by more than one record, in the order of their second records.
    const std::vector<CDuplicate>& GetDuplicates() const noexcept { return m_duplicates; }

    // "records 1 ('a') at byte 4 and 2 ('a\x00b') at byte 10 name one stream, since names
    // compare up to their first 0 byte"; the last clause only when the names' bytes differ.
    static std::string Describe(const CDuplicate& duplicate);

private:
    class CStream {
    public:
        CRecordHeader m_header;  // the last record of the name so far
        int64_t m_nDuplicate;    // index in m_duplicates, or -1
    };

    std::map<CString, CStream, CNameOrder> m_streams;  // by the first record's name
    std::vector<CDuplicate> m_duplicates;
};

#endif  // SORVEL_TOOLS_KEPTRECORDS_H
