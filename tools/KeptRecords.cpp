/*
 * Finds the records that name the same stream by sorting hashes of their names and comparing the
 * names only where hashes agree. Add stores one entry per header; Finish groups the entries, marks
 * the earlier records of each name as dropped, and frees the entries. IsKept and Describe rely on
 * what Finish leaves behind. Names come from m_names when they were kept, and otherwise from the
 * file through LocateName, which finds their characters from the record's offset.
 */
#include "tools/KeptRecords.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "sorvel/ByteOrder.h"
#include "sorvel/StoreFormat.h"
#include "tools/TextForm.h"

namespace {

// Names are compared a piece of this size at a time when they are read back.
constexpr uint32_t kComparePiece = 64 * 1024;
// A report quotes a name's first bytes only; this many are read back for it.
constexpr uint32_t kQuotedBytes = 4096;

// Mixes 8 bytes at a time. Records whose hashes agree are compared byte for byte, so
// the hash only has to make that rare for names that differ.
uint64_t HashOf(const char* pch, size_t nLength) {
    uint64_t nHash = 0x9E3779B97F4A7C15ull ^ nLength;
    size_t i = 0;
    for (; i + 8 <= nLength; i += 8) {
        uint64_t nWord;
        // Copied rather than read through a cast pointer, since the name need not be aligned. The
        // word has the machine's byte order, which is fine for a hash that stays in memory.
        std::memcpy(&nWord, pch + i, 8);
        nHash = (nHash ^ nWord) * 0xFF51AFD7ED558CCDull;
        nHash ^= nHash >> 32;
    }
    uint64_t nRest = 0;
    // The last 0 to 7 bytes, filled up with zeros: a name of 13 bytes gives one full word above
    // and 5 bytes here.
    std::memcpy(&nRest, pch + i, nLength - i);
    nHash = (nHash ^ nRest) * 0xC4CEB9FE1A85EC53ull;
    nHash ^= nHash >> 29;
    return nHash;
}

}  // namespace

CKeptRecords::CKeptRecords(const CStoreFileReader* pReader) noexcept
    : m_pReader(pReader), m_bKeepNames(pReader == nullptr || !pReader->IsRegularFile()) {}

void CKeptRecords::Add(const CRecordHeader& header) {
    const char* pch = header.m_strName.GetString();
    // Only the part up to the first 0 byte is hashed, so "a\0b" counts as 1 byte and gets the same
    // hash as "a".
    uint32_t nCompared = static_cast<uint32_t>(::strnlen(pch, header.m_strName.GetLength()));
    m_entries.push_back(
        CEntry{HashOf(pch, nCompared), header.m_nOffset, header.m_nIndex, nCompared});
    // Looked up later by m_nIndex, so the indexes must run 0, 1, 2 in the order of the calls.
    if (m_bKeepNames) m_names.push_back(header.m_strName);
}

void CKeptRecords::Finish() {
    size_t nRecords = m_entries.size();
    m_dropped.assign(nRecords, false);
    // Equal hashes are ordered by index, so each run is in file order; choosing the last record of
    // a name below depends on that.
    std::sort(m_entries.begin(), m_entries.end(), [](const CEntry& a, const CEntry& b) {
        return a.m_nHash != b.m_nHash ? a.m_nHash < b.m_nHash : a.m_nIndex < b.m_nIndex;
    });
    // The classes point into m_entries, which must not change until the loop is over.
    std::vector<std::vector<const CEntry*>> classes;
    for (size_t nRun = 0; nRun < nRecords;) {
        size_t nEnd = nRun + 1;
        while (nEnd < nRecords && m_entries[nEnd].m_nHash == m_entries[nRun].m_nHash) ++nEnd;
        // A hash that occurs once needs no comparison, so for most files few names or none are
        // read back.
        if (nEnd - nRun > 1) {
            // The run in file order, split by name: each class is one stream.
            classes.clear();
            for (size_t i = nRun; i < nEnd; ++i) {
                // Comparing with the first member is enough, since the members of a class all have
                // the same name. Different names that share a hash end up in separate classes.
                auto it = std::find_if(classes.begin(), classes.end(), [&](const auto& members) {
                    return SameName(*members.front(), m_entries[i]);
                });
                if (it != classes.end())
                    it->push_back(&m_entries[i]);
                else
                    classes.push_back({&m_entries[i]});
            }
            for (const auto& members : classes) {
                // A class of one shared only its hash with the others, so its record is kept.
                if (members.size() < 2) continue;
                CDuplicate duplicate;
                for (const CEntry* pEntry : members) {
                    duplicate.m_records.push_back(CRecordRef{pEntry->m_nIndex, pEntry->m_nOffset});
                    // If records 0, 2 and 5 have one name, 0 and 2 are dropped and 5 is kept.
                    if (pEntry != members.back()) m_dropped[pEntry->m_nIndex] = true;
                }
                m_duplicates.push_back(std::move(duplicate));
            }
        }
        nRun = nEnd;
    }
    // The duplicates were found in hash order. Index 1 exists because each has at least two
    // records, and there are no ties because a record belongs to one class.
    std::sort(m_duplicates.begin(), m_duplicates.end(),
              [](const CDuplicate& a, const CDuplicate& b) {
                  return a.m_records[1].m_nIndex < b.m_records[1].m_nIndex;
              });
    m_nKept = nRecords - static_cast<size_t>(std::count(m_dropped.begin(), m_dropped.end(), true));
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<CEntry>().swap(m_entries);
}

bool CKeptRecords::IsKept(uint32_t nIndex) const {
    // An index past the last record is not kept, and before Finish() none is.
    return nIndex < m_dropped.size() && !m_dropped[nIndex];
}

// The length takes one of three forms. For a record at offset 100, a one-byte length puts the
// characters at 101; kMarker16 and two more bytes put them at 103; if those two bytes equal
// kMarker32, four more follow and the characters begin at 107.
void CKeptRecords::LocateName(uint64_t nOffset, uint64_t* pnChars, uint32_t* pnLength) const {
    using sorvel::format::kMarker16;
    using sorvel::format::kMarker32;
    uint8_t ab[4];
    m_pReader->ReadAt(nOffset, ab, 1);
    if (ab[0] < kMarker16) {
        *pnLength = ab[0];
        *pnChars = nOffset + 1;
        return;
    }
    m_pReader->ReadAt(nOffset + 1, ab, 2);
    uint16_t nShort = sorvel::LoadLittleEndian<uint16_t>(ab);
    if (nShort != kMarker32) {
        *pnLength = nShort;
        *pnChars = nOffset + 3;
        return;
    }
    m_pReader->ReadAt(nOffset + 3, ab, 4);
    *pnLength = sorvel::LoadLittleEndian<uint32_t>(ab);
    *pnChars = nOffset + 7;
}

bool CKeptRecords::SameName(const CEntry& a, const CEntry& b) const {
    // Settles names of different compared lengths without reading the file.
    if (a.m_nCompared != b.m_nCompared) return false;
    if (m_bKeepNames) {
        return std::memcmp(m_names[a.m_nIndex].GetString(), m_names[b.m_nIndex].GetString(),
                           a.m_nCompared) == 0;
    }
    uint64_t nCharsA, nCharsB;
    // Filled by both calls and not used: the comparison covers m_nCompared bytes, as those after a
    // 0 byte do not count here.
    uint32_t nLength;
    LocateName(a.m_nOffset, &nCharsA, &nLength);
    LocateName(b.m_nOffset, &nCharsB, &nLength);
    return SameChars(nCharsA, nCharsB, a.m_nCompared);
}

bool CKeptRecords::SameChars(uint64_t nCharsA, uint64_t nCharsB, uint32_t nCount) const {
    auto pA = std::make_unique<char[]>(kComparePiece);
    auto pB = std::make_unique<char[]>(kComparePiece);
    for (uint32_t nDone = 0; nDone < nCount;) {
        // 150000 bytes are compared as 65536, 65536 and 18928, stopping at the first piece that
        // differs.
        uint32_t n = std::min(kComparePiece, nCount - nDone);
        m_pReader->ReadAt(nCharsA + nDone, pA.get(), n);
        m_pReader->ReadAt(nCharsB + nDone, pB.get(), n);
        if (std::memcmp(pA.get(), pB.get(), n) != 0) return false;
        nDone += n;
    }
    return true;
}

bool CKeptRecords::SameBytes(const CRecordRef& a, const CRecordRef& b) const {
    if (m_bKeepNames) return m_names[a.m_nIndex] == m_names[b.m_nIndex];
    uint64_t nCharsA, nCharsB;
    uint32_t nLengthA, nLengthB;
    LocateName(a.m_nOffset, &nCharsA, &nLengthA);
    LocateName(b.m_nOffset, &nCharsB, &nLengthB);
    // Here the full lengths count: "a" and "a\0b" name one stream but have 1 and 3 bytes, so they
    // are not the same. Testing that first also keeps SameChars within both names.
    return nLengthA == nLengthB && SameChars(nCharsA, nCharsB, nLengthA);
}

CString CKeptRecords::NameOf(uint64_t nOffset, uint32_t nIndex) const {
    if (m_bKeepNames) return m_names[nIndex];
    uint64_t nChars;
    uint32_t nLength;
    LocateName(nOffset, &nChars, &nLength);
    CString str;
    // Cut to kQuotedBytes so that a very long name does not have to be read whole for a message.
    char* pch = str.GetBufferSetLength(std::min(nLength, kQuotedBytes));
    m_pReader->ReadAt(nChars, pch, str.GetLength());
    return str;
}

std::string CKeptRecords::Describe(const CDuplicate& duplicate) const {
    const std::vector<CRecordRef>& records = duplicate.m_records;
    std::string str = "records ";
    bool bBytesDiffer = false;
    for (size_t i = 0; i < records.size(); ++i) {
        if (i != 0) str += i + 1 == records.size() ? " and " : ", ";
        // Indexes start at 0 but the message counts from 1, so index 0 is shown as record 1.
        str += std::to_string(records[i].m_nIndex + 1) + " (" +
               CTextForm::Quoted(NameOf(records[i].m_nOffset, records[i].m_nIndex)) + ") at byte " +
               std::to_string(records[i].m_nOffset);
        // Once one name differs from the first, the short circuit spares reading the others again.
        bBytesDiffer = bBytesDiffer || !SameBytes(records[0], records[i]);
    }
    str += " name one stream";
    if (bBytesDiffer) str += ", since names compare up to their first 0 byte";
    return str;
}
