/*
 * Builds the viewer's index of a store file and answers lookups by record, by name and by sort
 * order. The constructor scans the record headers once, turns a scan error or else the first
 * duplicate name into a fault, then compacts the list to the kept streams; everything later relies
 * on positions in that list staying fixed. Names are loaded on demand into one string, in which
 * each stream has its start and length. Sorting by name, and the name search that runs on that
 * order, load them first, under the mutex that also guards the cached orders.
 */
#include "tools/view/ViewIndex.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>

#include <sys/stat.h>
#include <unistd.h>

#include "sorvel/FileException.h"
#include "sorvel/StoreFormat.h"
#include "tools/analysis/KeptRecords.h"
#include "tools/analysis/StoreFileReader.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"
#include "tools/view/ViewError.h"

namespace {

// The byte a fault's words name: "... (at byte 11)", "... at byte 4 ...".
uint64_t OffsetInWords(const std::string& strWords) {
    static const std::regex kAtByte("at byte ([0-9]+)");
    std::smatch match;
    // Words without an offset give 0, the same as words that name byte 0. When several offsets are
    // named, the first one counts.
    if (!std::regex_search(strWords, match, kAtByte)) return 0;
    return std::stoull(match[1].str());
}

}  // namespace

// All four orders get their slot here, one for each ESort value, so m_orders never grows and the
// references GetOrder hands out stay valid.
CViewIndex::CViewIndex(int hFile, const std::string& strName) : m_orders(4) {
    CStoreFileReader reader(hFile, strName);
    CKeptRecords kept(&reader);
    // Reads with pread, which leaves the descriptor's position where it was for the scan.
    Reserve(hFile);
    std::string strFault;
    try {
        m_bWhole = reader.Scan([&](const CRecordHeader& header) {
            std::string strForm = CStoreFileReader::NameFormFault(header);
            // Caught just below. It is thrown before the record is added, so a record with such a
            // name field ends the scan unlisted.
            if (!strForm.empty()) throw CToolError(strName, strForm);
            kept.Add(header);
            // The 0 holds the place of m_nName, which is only known once replaced records have
            // been dropped.
            m_streams.push_back({header.m_nDataOffset, 0, header.m_strName.GetLength(),
                                 header.m_nIndex, header.m_nVersion, header.m_nSize});
            return true;
        });
    } catch (const CToolError& e) {
        strFault = e.what();
    } catch (const CFileException& e) {
        strFault = CTextForm::FileFault(e);
    }
    m_nFileSize = reader.GetPosition();
    kept.Finish();
    if (!strFault.empty()) {
        CFault fault;
        fault.m_nOffset = OffsetInWords(strFault);
        fault.m_strMessage = strFault;
        // A record runs from its name field to the end of its data, end excluded: one that starts
        // at 4, with data at 15 and size 10, holds bytes 4 to 24. A byte outside every listed
        // record leaves m_nRecord empty.
        for (const CStream& stream : m_streams) {
            if (fault.m_nOffset >= GetOffset(stream) &&
                fault.m_nOffset < stream.m_nDataOffset + stream.m_nSize)
                fault.m_nRecord = stream.m_nRecord;
        }
        m_faults.push_back(fault);
        m_bWhole = false;
    } else if (!kept.GetDuplicates().empty()) {
        // Reached only when the scan raised no fault, and only the first duplicate is told. Its
        // last record is the one kept; the words count records from 1 and m_nRecord from 0, so
        // index 4 reads as "record 5".
        const CKeptRecords::CDuplicate& duplicate = kept.GetDuplicates().front();
        std::string strKept = std::to_string(duplicate.m_records.back().m_nIndex + 1);
        CFault fault;
        fault.m_nOffset = duplicate.m_records.back().m_nOffset;
        fault.m_strMessage = CTextForm::Escaped(strName) + ": " + kept.Describe(duplicate) +
                             "; loading keeps only record " + strKept +
                             " (a command that changes the file refuses it, unless "
                             "--keep-later lets it keep only record " +
                             strKept + ")";
        fault.m_nRecord = duplicate.m_records.back().m_nIndex;
        m_faults.push_back(fault);
        m_bWhole = false;
    }
    // Records that a later one of the same name replaces are no streams: they are dropped in
    // place, each kept one moving down and given its name's place among the names.
    size_t nKept = 0;
    uint64_t nNames = 0;
    // Taken by value, since the write below may land on an earlier slot or on this one. With name
    // lengths 3, 2 and 4 and the first record replaced, the two left get m_nName 0 and 2.
    for (CStream stream : m_streams) {
        if (!kept.IsKept(stream.m_nRecord)) continue;
        stream.m_nName = nNames;
        nNames += stream.m_nNameLength;
        m_streams[nKept++] = stream;
    }
    m_streams.resize(nKept);
    m_streams.shrink_to_fit();
}

void CViewIndex::Reserve(int hFile) {
    // The count the image begins with, believed only as far as the file's length allows
    // (a record takes at least a byte of name marker, a version and a size).
    constexpr uint64_t kLeastRecord = 9;
    uint8_t bytes[4];
    struct stat st = {};
    // The reservation only saves regrowth, so a failed read or a count of zero or less just skips
    // it.
    if (::pread(hFile, bytes, sizeof(bytes), 0) != sizeof(bytes) || ::fstat(hFile, &st) != 0)
        return;
    int32_t nCount = static_cast<int32_t>(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 |
                                          uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24);
    if (nCount <= 0) return;
    // A 900-byte file that announces a million records gets room for 100 streams, not for a
    // million.
    m_streams.reserve(std::min<uint64_t>(static_cast<uint64_t>(nCount),
                                         static_cast<uint64_t>(st.st_size) / kLeastRecord));
}

uint64_t CViewIndex::GetOffset(const CStream& stream) noexcept {
    // The version and the size take 4 bytes each.
    return stream.m_nDataOffset - 8 - sorvel::format::NameFieldSize(stream.m_nNameLength);
}

// Record numbers have gaps where replaced records were dropped, so they cannot serve as positions.
// With records 0, 2 and 3 kept, a search for 1 lands on 2 and gives null.
const CViewIndex::CStream* CViewIndex::FindRecord(uint32_t nRecord) const noexcept {
    // m_streams is in file order, so by record.
    auto it =
        std::lower_bound(m_streams.begin(), m_streams.end(), nRecord,
                         [](const CStream& stream, uint32_t n) { return stream.m_nRecord < n; });
    return it != m_streams.end() && it->m_nRecord == nRecord ? &*it : nullptr;
}

namespace {

// Copies nCount bytes at nOffset of the file open at hFile into pb.
void ReadBytes(int hFile, uint64_t nOffset, char* pb, size_t nCount) {
    // pread may return fewer bytes than asked, so the loop goes on from where it stopped. A return
    // of 0 is the end of the file, and is an error here because bytes are still owed.
    while (nCount != 0) {
        ssize_t n = ::pread(hFile, pb, nCount, static_cast<off_t>(nOffset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            throw CViewError(CViewError::kUnreadable,
                             n < 0 ? std::string("cannot read the file: ") + std::strerror(errno)
                                   : "the file ends before a stream's name");
        }
        pb += n;
        nOffset += static_cast<uint64_t>(n);
        nCount -= static_cast<size_t>(n);
    }
}

// Where a stream's name begins in the file: before its version and size, 4 bytes each.
uint64_t NameOffset(const CViewIndex::CStream& stream) {
    // A 2-byte name whose data begins at 15 lies at byte 5; GetOffset goes further back, past the
    // length field too.
    return stream.m_nDataOffset - 8 - stream.m_nNameLength;
}

}  // namespace

void CViewIndex::LoadNames(int hFile) const {
    if (m_bNames) return;
    uint64_t nTotal = 0;
    for (const CStream& stream : m_streams) nTotal += stream.m_nNameLength;
    // Filled locally, so that a read that throws leaves the index unloaded and the next call
    // starts over.
    std::string strNames(nTotal, '\0');
    // The names lie in file order: they are read through a window that moves forward.
    constexpr uint64_t kWindow = 1 << 20;
    std::vector<char> window;
    uint64_t nStart = 0;
    for (const CStream& stream : m_streams) {
        const uint64_t nAt = NameOffset(stream);
        // A name longer than the window is read straight into its place, and the window stays as
        // it was for the names after it.
        if (stream.m_nNameLength > kWindow) {
            ReadBytes(hFile, nAt, &strNames[stream.m_nName], stream.m_nNameLength);
            continue;
        }
        // The whole name must lie in the window: one of 500 bytes from 1000 serves a 20-byte name
        // at 1480, but not at 1481.
        if (window.empty() || nAt < nStart || nAt + stream.m_nNameLength > nStart + window.size()) {
            nStart = nAt;
            // Stops at the size the scan reached, because ReadBytes throws when asked for bytes
            // past the file's end.
            const uint64_t nEnd = std::min(nAt + kWindow, m_nFileSize);
            window.resize(
                static_cast<size_t>(std::max<uint64_t>(nEnd - nAt, stream.m_nNameLength)));
            ReadBytes(hFile, nStart, window.data(), window.size());
        }
        std::memcpy(&strNames[stream.m_nName], window.data() + (nAt - nStart),
                    stream.m_nNameLength);
    }
    // The names must be in place before the flag is set: GetName tests the flag without the mutex
    // and then reads m_strNames at once.
    m_strNames.swap(strNames);
    m_bNames = true;
}

void CViewIndex::KeepNames(int hFile) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    LoadNames(hFile);
}

std::string CViewIndex::GetName(int hFile, const CStream& stream) const {
    // Takes no lock, since loaded names never change again. Until then each call costs a read of
    // its own.
    if (m_bNames) return m_strNames.substr(stream.m_nName, stream.m_nNameLength);
    std::string strName(stream.m_nNameLength, '\0');
    ReadBytes(hFile, NameOffset(stream), strName.data(), strName.size());
    return strName;
}

CString CViewIndex::GetCName(int hFile, const CStream& stream) const {
    const std::string strName = GetName(hFile, stream);
    return CString(strName.data(), static_cast<uint32_t>(strName.size()));
}

int CViewIndex::CompareNames(const CStream& a, const char* pch, size_t nLength) const {
    // Bytes compare as unsigned, and length decides only when the shared part is equal: "ab" comes
    // before "abc", but "b" after it.
    int n =
        std::memcmp(m_strNames.data() + a.m_nName, pch, std::min<size_t>(a.m_nNameLength, nLength));
    if (n != 0) return n;
    return a.m_nNameLength < nLength ? -1 : a.m_nNameLength > nLength ? 1 : 0;
}

const CViewIndex::CStream* CViewIndex::FindName(int hFile, const char* pch, size_t nLength) const {
    // Loads the names too, which CompareNames needs. The mutex is free again by the time the
    // search runs, and the finished order no longer changes.
    const std::vector<uint32_t>& byName = GetOrder(hFile, ESort::name);
    // The 0 is a dummy that the comparison ignores; the name sought comes in through the capture.
    auto it = std::lower_bound(byName.begin(), byName.end(), 0, [&](uint32_t nStream, int) {
        return CompareNames(m_streams[nStream], pch, nLength) < 0;
    });
    if (it == byName.end() || CompareNames(m_streams[*it], pch, nLength) != 0) return nullptr;
    return &m_streams[*it];
}

const std::vector<uint32_t>& CViewIndex::GetOrder(int hFile, ESort eSort) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Comes before the order is touched, so a failed read leaves its slot empty. LoadNames does
    // not lock, as the mutex is already held here.
    if (eSort == ESort::name) LoadNames(hFile);
    std::vector<uint32_t>& order = m_orders[static_cast<size_t>(eSort)];
    // A full-sized slot counts as made, and an index without streams returns its empty slot at
    // once.
    if (order.size() == m_streams.size()) return order;
    // Time: O(n log n) comparisons, once a generation and order; memory: 4 bytes a stream.
    order.resize(m_streams.size());
    // Starts from the file's order, which ESort::order returns as it is and which the stable sorts
    // fall back on for equal keys.
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    auto byName = [this](uint32_t a, uint32_t b) {
        const CStream& sb = m_streams[b];
        return CompareNames(m_streams[a], m_strNames.data() + sb.m_nName, sb.m_nNameLength) < 0;
    };
    // Ties keep the file's order.
    switch (eSort) {
        case ESort::order:
            break;
        case ESort::name:
            std::stable_sort(order.begin(), order.end(), byName);
            break;
        case ESort::version:
            std::stable_sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
                return m_streams[a].m_nVersion < m_streams[b].m_nVersion;
            });
            break;
        case ESort::size:
            std::stable_sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
                return m_streams[a].m_nSize < m_streams[b].m_nSize;
            });
            break;
    }
    return order;
}
