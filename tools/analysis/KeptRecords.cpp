#include "tools/analysis/KeptRecords.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "sorvel/ByteOrder.h"
#include "sorvel/StoreFormat.h"
#include "tools/text/TextForm.h"

namespace {

// A report quotes a name's first bytes only; this many are read back for it.
constexpr uint32_t kQuotedBytes = 4096;
// Bytes a window reads at a place that does not go on from what it holds: a record's
// header and a name of a few hundred bytes.
constexpr uint32_t kShortRead = 512;

uint64_t RotateLeft(uint64_t n, int nBits) {
    return (n << nBits) | (n >> (64 - nBits));
}

void SipRounds(std::array<uint64_t, 4>& v, int nRounds) {
    for (int i = 0; i < nRounds; ++i) {
        v[0] += v[1];
        v[1] = RotateLeft(v[1], 13);
        v[1] ^= v[0];
        v[0] = RotateLeft(v[0], 32);
        v[2] += v[3];
        v[3] = RotateLeft(v[3], 16);
        v[3] ^= v[2];
        v[0] += v[3];
        v[3] = RotateLeft(v[3], 21);
        v[3] ^= v[0];
        v[2] += v[1];
        v[1] = RotateLeft(v[1], 17);
        v[1] ^= v[2];
        v[2] = RotateLeft(v[2], 32);
    }
}

// SipHash-2-4 of the bytes under the key: without the key, names that share a hash can
// only be found by chance.
uint64_t SipHash(const std::array<uint64_t, 2>& key, const uint8_t* pb, size_t nLength) {
    std::array<uint64_t, 4> v = {key[0] ^ 0x736F6D6570736575ull, key[1] ^ 0x646F72616E646F6Dull,
                                 key[0] ^ 0x6C7967656E657261ull, key[1] ^ 0x7465646279746573ull};
    size_t i = 0;
    for (; i + 8 <= nLength; i += 8) {
        uint64_t nWord = sorvel::LoadLittleEndian<uint64_t>(pb + i);
        v[3] ^= nWord;
        SipRounds(v, 2);
        v[0] ^= nWord;
    }
    uint64_t nLast = static_cast<uint64_t>(nLength) << 56;
    for (size_t j = 0; i + j < nLength; ++j) nLast |= static_cast<uint64_t>(pb[i + j]) << (8 * j);
    v[3] ^= nLast;
    SipRounds(v, 2);
    v[0] ^= nLast;
    v[2] ^= 0xFF;
    SipRounds(v, 4);
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

// The process's key, drawn once. Without the system's random bytes the clock and the
// process stand in: the key is then guessable, and a run of names that share a hash
// still costs O(k log k), only slower.
const std::array<uint64_t, 2>& ProcessKey() {
    static const std::array<uint64_t, 2> key = [] {
        std::array<uint64_t, 2> drawn{};
        ssize_t n;
        do {
            n = ::getrandom(drawn.data(), sizeof drawn, 0);
        } while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(sizeof drawn)) {
            struct timespec now;
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            drawn[0] =
                static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30);
            drawn[1] = static_cast<uint64_t>(::getpid()) ^ reinterpret_cast<uintptr_t>(&drawn);
        }
        return drawn;
    }();
    return key;
}

uint64_t KeyedHash(const char* pch, size_t nLength) {
    return SipHash(ProcessKey(), reinterpret_cast<const uint8_t*>(pch), nLength);
}

}  // namespace

const uint8_t* CKeptRecords::CWindow::Fetch(const CStoreFileReader& reader, uint64_t nOffset,
                                            uint32_t nCount, uint64_t nEnd) {
    if (m_pBuffer && nOffset >= m_nStart && nOffset - m_nStart + nCount <= m_nLength)
        return m_pBuffer.get() + (nOffset - m_nStart);
    // A read that goes on from the window (names in file order) fills the buffer; one
    // elsewhere (names in a sorted order) takes little more than a short name.
    uint64_t nWindowEnd = m_nStart + m_nLength;
    bool bOnward = m_pBuffer && nOffset >= nWindowEnd && nOffset - nWindowEnd < kWindowBytes;
    if (!m_pBuffer) m_pBuffer.reset(new uint8_t[kWindowBytes]);
    uint64_t nAvailable = nEnd > nOffset ? nEnd - nOffset : 0;
    uint32_t nRead =
        static_cast<uint32_t>(std::min<uint64_t>(bOnward ? kWindowBytes : kShortRead, nAvailable));
    if (nRead < nCount) nRead = nCount;
    m_nLength = 0;
    reader.ReadAt(nOffset, m_pBuffer.get(), nRead);
    m_nStart = nOffset;
    m_nLength = nRead;
    return m_pBuffer.get();
}

CKeptRecords::CKeptRecords(const CStoreFileReader* pReader, CHash pfnHash) noexcept
    : m_pReader(pReader),
      m_bKeepNames(pReader == nullptr || !pReader->IsRegularFile()),
      m_pfnHash(pfnHash != nullptr ? pfnHash : &KeyedHash) {}

void CKeptRecords::Add(const CRecordHeader& header) {
    const char* pch = header.m_strName.GetString();
    uint32_t nLength = header.m_strName.GetLength();
    uint32_t nCompared = static_cast<uint32_t>(::strnlen(pch, nLength));
    m_entries.push_back(
        CEntry{m_pfnHash(pch, nCompared), header.m_nOffset, header.m_nIndex, nCompared});
    if (!m_bKeepNames && (nCompared != nLength ||
                          header.m_nNameFieldSize != sorvel::format::NameFieldSize(nLength))) {
        // The marker takes 1, 3 or 7 bytes, in whichever form the file holds it.
        m_irregular.push_back(CIrregularName{
            header.m_nIndex, nLength, static_cast<uint8_t>(header.m_nNameFieldSize - nLength)});
    }
    if (m_bKeepNames) m_names.push_back(header.m_strName);
    m_nEnd = std::max(m_nEnd, header.m_nDataOffset + header.m_nSize);
}

void CKeptRecords::Finish() {
    size_t nRecords = m_entries.size();
    m_dropped.assign(nRecords, false);
    std::sort(m_entries.begin(), m_entries.end(), [](const CEntry& a, const CEntry& b) {
        return a.m_nHash != b.m_nHash ? a.m_nHash < b.m_nHash : a.m_nIndex < b.m_nIndex;
    });
    CWindow windowA, windowB;
    for (size_t nRun = 0; nRun < nRecords;) {
        size_t nEnd = nRun + 1;
        while (nEnd < nRecords && m_entries[nEnd].m_nHash == m_entries[nRun].m_nHash) ++nEnd;
        if (nEnd - nRun > 1) ResolveRun(nRun, nEnd, windowA, windowB);
        nRun = nEnd;
    }
    std::sort(m_duplicates.begin(), m_duplicates.end(),
              [](const CDuplicate& a, const CDuplicate& b) {
                  return a.m_records[1].m_nIndex < b.m_records[1].m_nIndex;
              });
    m_nKept = nRecords - static_cast<size_t>(std::count(m_dropped.begin(), m_dropped.end(), true));
    std::vector<CEntry>().swap(m_entries);
}

void CKeptRecords::ResolveRun(size_t nBegin, size_t nEnd, CWindow& windowA, CWindow& windowB) {
    auto itBegin = m_entries.begin() + static_cast<std::ptrdiff_t>(nBegin);
    auto itEnd = m_entries.begin() + static_cast<std::ptrdiff_t>(nEnd);
    // Mostly one name held many times: window A keeps the first name while window B
    // reads the others on in file order.
    bool bOneName = std::all_of(itBegin + 1, itEnd, [&](const CEntry& entry) {
        return CompareNames(*itBegin, entry, windowA, windowB) == 0;
    });
    if (bOneName) {
        AddDuplicate(nBegin, nEnd);
        return;
    }
    // Names that share a hash: sorted by name, file order kept within one. A merge sort
    // stays inside the run even if the file changes under it and comparisons disagree.
    std::stable_sort(itBegin, itEnd, [&](const CEntry& a, const CEntry& b) {
        return CompareNames(a, b, windowA, windowB) < 0;
    });
    for (size_t i = nBegin; i < nEnd;) {
        size_t j = i + 1;
        while (j < nEnd && CompareNames(m_entries[i], m_entries[j], windowA, windowB) == 0) ++j;
        if (j - i > 1) AddDuplicate(i, j);
        i = j;
    }
}

void CKeptRecords::AddDuplicate(size_t nBegin, size_t nEnd) {
    CDuplicate duplicate;
    duplicate.m_records.reserve(nEnd - nBegin);
    duplicate.m_nCompared = m_entries[nBegin].m_nCompared;
    for (size_t i = nBegin; i < nEnd; ++i) {
        const CEntry& entry = m_entries[i];
        duplicate.m_records.push_back(CRecordRef{entry.m_nIndex, entry.m_nOffset});
        if (i + 1 < nEnd) m_dropped[entry.m_nIndex] = true;
    }
    m_duplicates.push_back(std::move(duplicate));
}

bool CKeptRecords::IsKept(uint32_t nIndex) const {
    return nIndex < m_dropped.size() && !m_dropped[nIndex];
}

uint64_t CKeptRecords::CharsOf(uint32_t nIndex, uint64_t nOffset, uint32_t nCompared,
                               uint32_t* pnLength) const {
    auto it = std::lower_bound(
        m_irregular.begin(), m_irregular.end(), nIndex,
        [](const CIrregularName& name, uint32_t nAt) { return name.m_nIndex < nAt; });
    if (it != m_irregular.end() && it->m_nIndex == nIndex) {
        *pnLength = it->m_nLength;
        return nOffset + it->m_nMarker;
    }
    // Every other name is its compared bytes after the shortest marker for them.
    *pnLength = nCompared;
    return nOffset + sorvel::format::NameFieldSize(nCompared) - nCompared;
}

int CKeptRecords::CompareNames(const CEntry& a, const CEntry& b, CWindow& windowA,
                               CWindow& windowB) const {
    if (a.m_nCompared != b.m_nCompared) return a.m_nCompared < b.m_nCompared ? -1 : 1;
    if (a.m_nCompared == 0) return 0;
    if (m_bKeepNames) {
        return std::memcmp(m_names[a.m_nIndex].GetString(), m_names[b.m_nIndex].GetString(),
                           a.m_nCompared);
    }
    uint32_t nLength;
    return CompareChars(CharsOf(a.m_nIndex, a.m_nOffset, a.m_nCompared, &nLength),
                        CharsOf(b.m_nIndex, b.m_nOffset, b.m_nCompared, &nLength), a.m_nCompared,
                        windowA, windowB);
}

int CKeptRecords::CompareChars(uint64_t nCharsA, uint64_t nCharsB, uint32_t nCount,
                               CWindow& windowA, CWindow& windowB) const {
    for (uint32_t nDone = 0; nDone < nCount;) {
        uint32_t n = std::min(kWindowBytes, nCount - nDone);
        const uint8_t* pbA = windowA.Fetch(*m_pReader, nCharsA + nDone, n, m_nEnd);
        const uint8_t* pbB = windowB.Fetch(*m_pReader, nCharsB + nDone, n, m_nEnd);
        int nOrder = std::memcmp(pbA, pbB, n);
        if (nOrder != 0) return nOrder;
        nDone += n;
    }
    return 0;
}

bool CKeptRecords::SameBytes(const CDuplicate& duplicate, const CRecordRef& a, const CRecordRef& b,
                             CWindow& windowA, CWindow& windowB) const {
    if (m_bKeepNames) return m_names[a.m_nIndex] == m_names[b.m_nIndex];
    uint32_t nLengthA, nLengthB;
    uint64_t nCharsA = CharsOf(a.m_nIndex, a.m_nOffset, duplicate.m_nCompared, &nLengthA);
    uint64_t nCharsB = CharsOf(b.m_nIndex, b.m_nOffset, duplicate.m_nCompared, &nLengthB);
    return nLengthA == nLengthB && CompareChars(nCharsA, nCharsB, nLengthA, windowA, windowB) == 0;
}

CString CKeptRecords::QuotedNameOf(const CDuplicate& duplicate, const CRecordRef& record,
                                   CWindow& window) const {
    if (m_bKeepNames) return m_names[record.m_nIndex];
    uint32_t nLength;
    uint64_t nChars = CharsOf(record.m_nIndex, record.m_nOffset, duplicate.m_nCompared, &nLength);
    uint32_t nQuoted = std::min(nLength, kQuotedBytes);
    const uint8_t* pb = window.Fetch(*m_pReader, nChars, nQuoted, m_nEnd);
    return CString(reinterpret_cast<const char*>(pb), nQuoted);
}

std::string CKeptRecords::Describe(const CDuplicate& duplicate) const {
    const std::vector<CRecordRef>& records = duplicate.m_records;
    CWindow windowA, windowB;
    std::string str = "records ";
    bool bBytesDiffer = false;
    for (size_t i = 0; i < records.size(); ++i) {
        if (i != 0) str += i + 1 == records.size() ? " and " : ", ";
        str += std::to_string(records[i].m_nIndex + 1) + " (" +
               CTextForm::Quoted(QuotedNameOf(duplicate, records[i], windowB)) + ") at byte " +
               std::to_string(records[i].m_nOffset);
        bBytesDiffer =
            bBytesDiffer || !SameBytes(duplicate, records[0], records[i], windowA, windowB);
    }
    str += " name one stream";
    if (bBytesDiffer) str += ", since names compare up to their first 0 byte";
    return str;
}
