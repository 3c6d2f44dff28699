/*
 * Measures a store file and prints the result as text or JSON. The command's Run passes the locked
 * file's descriptor to the other Run, which has Measure fill one CFigures and then hands it to
 * WriteJson or WriteText. Measuring ends before writing starts, so a fault raised by a scan leaves
 * no half-printed report. Measure sorts sizes into power-of-two ranges by index, and both writers
 * turn those indexes back into bounds with the same helpers, so the helpers must stay in step.
 */
#include "tools/commands/StatCommand.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sorvel/RecordHeader.h"
#include "sorvel/SaveDebris.h"
#include "tools/analysis/KeptRecords.h"
#include "tools/analysis/NameOrder.h"
#include "tools/analysis/PreorderTree.h"
#include "tools/analysis/StoreFileReader.h"
#include "tools/commands/CommandLocks.h"
#include "tools/text/JsonText.h"
#include "tools/text/JsonWriter.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"

namespace {

// Ranges of sizes: 0, then [2^k, 2^(k+1)) for k up to 30 (a size is below 2^31).
constexpr size_t kRanges = 32;
// The longest bar of the histogram, in characters.
constexpr uint64_t kBarWidth = 40;

// Counts the significant bits of the size, which is the index of its range: 0 gives 0, 1 gives 1,
// and 5 (binary 101) gives 3, the range 4-7. The result indexes an array of kRanges entries, so it
// must stay below 32, which holds for sizes below 2^31.
size_t RangeOf(uint32_t nSize) {
    size_t nRange = 0;
    while (nSize != 0) {
        ++nRange;
        nSize >>= 1;
    }
    return nRange;
}
// The lowest size of a range, the inverse of RangeOf: range 3 starts at 1 << 2 = 4. Range 0 is set
// apart because its shift count would wrap around.
uint64_t RangeFrom(size_t nRange) {
    return nRange == 0 ? 0 : uint64_t{1} << (nRange - 1);
}
// The highest size of a range, inclusive: range 3 ends at (1 << 3) - 1 = 7, one below the start of
// range 4.
uint64_t RangeTo(size_t nRange) {
    return nRange == 0 ? 0 : (uint64_t{1} << nRange) - 1;
}
// Ranges 0 and 1 each hold a single size equal to their index, so the index is the label; range 3
// reads "4-7".
std::string RangeLabel(size_t nRange) {
    return nRange <= 1 ? std::to_string(nRange)
                       : std::to_string(RangeFrom(nRange)) + "-" + std::to_string(RangeTo(nRange));
}

// Zero takes the plural form: "0 streams", "1 stream", "2 streams".
std::string Plural(uint64_t n, const char* pszOne, const char* pszMany) {
    return std::to_string(n) + " " + (n == 1 ? pszOne : pszMany);
}

}  // namespace

// The sizes, versions and ranges are those of the kept streams; with no stream, m_nSmallest
// to m_nHighest are 0 and the ranges empty (m_nFirstRange > m_nLastRange). The tree's
// figures hold only when m_bTree.
class CStatCommand::CFigures {
public:
    std::string m_strFile;
    uint64_t m_nStreams = 0;
    uint64_t m_nRecords = 0;
    uint64_t m_nFileBytes = 0;
    uint64_t m_nStreamBytes = 0;   // of the kept streams' data
    uint64_t m_nHeaderBytes = 0;   // of the count and the record headers
    uint64_t m_nDroppedBytes = 0;  // of the records that loading drops
    uint32_t m_nSmallest = 0, m_nMedian = 0, m_nLargest = 0;
    int32_t m_nLowest = 0, m_nHighest = 0;
    uint64_t m_anRanges[kRanges] = {};     // streams by range of size
    // Starts past the last valid index so that std::min in Measure accepts the first filled range,
    // and so that a loop from first to last does nothing when there are no streams.
    size_t m_nFirstRange = kRanges;        // the first range that holds a stream
    size_t m_nLastRange = 0;               // the last
    std::vector<CRecordHeader> m_largest;  // at most kLargestShown, largest first
    bool m_bTree = false;                  // the records are a search tree's pre-order
    uint32_t m_nHeight = 0;
    bool m_bBalanced = false;
    uint32_t m_nSmallestHeight = 0;  // of a tree of m_nStreams nodes
    uint64_t m_nDuplicateNames = 0;  // names held by more than one record
    uint64_t m_nDroppedRecords = 0;
    std::vector<CSaveDebris::CFound> m_debris;
};

CStatCommand::CFigures CStatCommand::Measure(int hFile, const std::string& strFile) {
    CFigures figures;
    figures.m_strFile = strFile;
    CStoreFileReader reader(hFile, strFile);
    CKeptRecords kept(&reader);
    std::vector<CString> names;  // every record's, in file order, for the tree as saved
    uint64_t nRecordData = 0;
    // The first scan covers every record, dropped ones included: the names feed the tree check,
    // and the summed data sizes are later split into kept and dropped bytes.
    reader.Scan([&](const CRecordHeader& header) {
        kept.Add(header);
        names.push_back(header.m_strName);
        nRecordData += header.m_nSize;
        return true;
    });
    // The position the full scan ends at serves as the file's size, so it is taken before the
    // reader scans again.
    figures.m_nFileBytes = reader.GetPosition();
    figures.m_nRecords = names.size();
    kept.Finish();

    // The kept records' headers, in name order.
    std::vector<CRecordHeader> streams;
    // Needs a second scan because a later record of the same name can replace an earlier one;
    // which records are kept is known only after the first scan and Finish.
    reader.Scan([&](const CRecordHeader& header) {
        if (kept.IsKept(header)) streams.push_back(header);
        return true;
    });
    std::sort(streams.begin(), streams.end(), [](const CRecordHeader& a, const CRecordHeader& b) {
        return CNameOrder::Compare(a.m_strName, b.m_strName) < 0;
    });
    figures.m_nStreams = streams.size();
    std::vector<uint32_t> sizes;
    // The extremes start at the opposite ends of the type, so the first header replaces both.
    // Without streams they are not copied to the figures, which then keep their zeros.
    int32_t nLowest = INT32_MAX, nHighest = INT32_MIN;
    for (const CRecordHeader& header : streams) {
        figures.m_nStreamBytes += header.m_nSize;
        sizes.push_back(header.m_nSize);
        nLowest = std::min(nLowest, header.m_nVersion);
        nHighest = std::max(nHighest, header.m_nVersion);
        ++figures.m_anRanges[RangeOf(header.m_nSize)];
    }
    if (!streams.empty()) {
        std::sort(sizes.begin(), sizes.end());
        figures.m_nSmallest = sizes.front();
        // The index rounds down: of 4 sorted sizes it picks index 1, the lower middle one, and of
        // 5 it picks index 2, the exact middle.
        figures.m_nMedian = sizes[(sizes.size() - 1) / 2];
        figures.m_nLargest = sizes.back();
        figures.m_nLowest = nLowest;
        figures.m_nHighest = nHighest;
    }
    // Finds the outermost filled ranges. With sizes 0 and 5 only, the first is 0 and the last is
    // 3; the empty ranges 1 and 2 between them are still printed, with a count of 0.
    for (size_t i = 0; i < kRanges; ++i) {
        if (figures.m_anRanges[i] == 0) continue;
        figures.m_nFirstRange = std::min(figures.m_nFirstRange, i);
        figures.m_nLastRange = i;
    }
    // Only the first nShown entries need to be in order. Equal sizes are ranked by record index,
    // so the same file gives the same list on each run. This reorders streams, and the code below
    // uses no more than its count.
    const size_t nShown = std::min(kLargestShown, streams.size());
    std::partial_sort(streams.begin(), streams.begin() + static_cast<std::ptrdiff_t>(nShown),
                      streams.end(), [](const CRecordHeader& a, const CRecordHeader& b) {
                          return a.m_nSize != b.m_nSize ? a.m_nSize > b.m_nSize
                                                        : a.m_nIndex < b.m_nIndex;
                      });
    figures.m_largest.assign(streams.begin(),
                             streams.begin() + static_cast<std::ptrdiff_t>(nShown));

    // A tree as saved only where the records are a search tree's pre-order.
    figures.m_nDuplicateNames = kept.GetDuplicates().size();
    CPreorderTree tree;
    // The duplicate test comes first, so Build runs only on distinct names. The names are moved
    // into it and must not be used afterwards; the record count was taken from them earlier.
    figures.m_bTree = figures.m_nDuplicateNames == 0 && tree.Build(std::move(names));
    if (figures.m_bTree) {
        figures.m_nHeight = tree.GetHeight();
        figures.m_bBalanced = tree.IsBalanced();
    }
    figures.m_nSmallestHeight = CPreorderTree::SmallestHeight(streams.size());
    figures.m_nDroppedRecords = figures.m_nRecords - streams.size();
    // Both byte counts come from subtraction. With a file of 100 bytes, 70 of record data and 50
    // of kept data, the headers take 30 and the dropped data 20. The header of a dropped record
    // counts among the header bytes, not the dropped ones.
    figures.m_nHeaderBytes = figures.m_nFileBytes - nRecordData;
    figures.m_nDroppedBytes = nRecordData - figures.m_nStreamBytes;
    figures.m_debris = CSaveDebris::Find(strFile);
    return figures;
}

int CStatCommand::Run(int hFile, const std::string& strFile, bool bJson) {
    const CFigures figures = Measure(hFile, strFile);
    if (bJson) {
        WriteJson(figures);
    } else {
        WriteText(figures);
    }
    // A failed stream stays failed, so one test after the writer returns covers its earlier writes
    // too.
    if (!m_out)
        throw CToolError(std::string("cannot write to the output: ") + std::strerror(errno));
    return 0;
}

// Members appear in the order of the calls here, and ordered_json keeps the keys inside each
// object in insertion order as well.
void CStatCommand::WriteJson(const CFigures& figures) {
    using json = nlohmann::ordered_json;
    CJsonWriter writer(m_out);
    writer.Member("file", figures.m_strFile);
    writer.Member("streams", figures.m_nStreams);
    writer.Member("records", figures.m_nRecords);
    writer.Member("bytes", figures.m_nFileBytes);
    writer.Member("stream_bytes", figures.m_nStreamBytes);
    writer.Member("header_bytes", figures.m_nHeaderBytes);
    writer.Member("dropped_bytes", figures.m_nDroppedBytes);
    // A store without streams has no sizes and no versions, both null on one line.
    const bool bStreams = figures.m_nStreams != 0;
    json sizes = nullptr, versions = nullptr;
    if (bStreams) {
        json histogram = json::array();
        // Runs only when a stream exists, so both bounds are valid indexes. Empty ranges in
        // between are written with a count of 0, which leaves no gaps for a reader of the
        // histogram.
        for (size_t i = figures.m_nFirstRange; i <= figures.m_nLastRange; ++i) {
            histogram.push_back(
                {{"from", RangeFrom(i)}, {"to", RangeTo(i)}, {"streams", figures.m_anRanges[i]}});
        }
        // The library turns a braced list of pairs that each begin with a string into an object,
        // not an array; the other braced values in this function rely on the same rule.
        sizes = {{"smallest", figures.m_nSmallest},
                 {"median", figures.m_nMedian},
                 {"largest", figures.m_nLargest},
                 {"histogram", std::move(histogram)}};
        versions = {{"lowest", figures.m_nLowest}, {"highest", figures.m_nHighest}};
    }
    writer.Member("sizes", sizes, true);
    writer.Member("versions", versions, bStreams);
    json largest = json::array();
    for (const CRecordHeader& header : figures.m_largest) {
        largest.push_back({{"name", CJsonText::Bytes(header.m_strName)},
                           {"name_hex", CJsonText::Hex(header.m_strName)},
                           {"size", header.m_nSize},
                           {"version", header.m_nVersion}});
    }
    writer.Member("largest", largest, true);
    // Height and balance are null when the records form no search tree's pre-order. The smallest
    // height depends on the number of streams alone, so it is a number either way.
    writer.Member("tree",
                  {{"height", figures.m_bTree ? json(figures.m_nHeight) : json(nullptr)},
                   {"smallest_height", figures.m_nSmallestHeight},
                   {"balanced", figures.m_bTree ? json(figures.m_bBalanced) : json(nullptr)}},
                  true);
    writer.Member(
        "duplicates",
        {{"names", figures.m_nDuplicateNames}, {"dropped_records", figures.m_nDroppedRecords}},
        true);
    json debris = json::array();
    for (const CSaveDebris::CFound& found : figures.m_debris)
        debris.push_back({{"file", found.m_strPath}, {"bytes", found.m_nBytes}});
    writer.Member("debris", debris, true);
    writer.End();
}

void CStatCommand::WriteText(const CFigures& figures) {
    m_out << CTextForm::Escaped(figures.m_strFile) << ": "
          << Plural(figures.m_nStreams, "stream", "streams") << " in "
          << Plural(figures.m_nRecords, "record", "records") << "; "
          << Plural(figures.m_nFileBytes, "byte", "bytes") << " in all: " << figures.m_nStreamBytes
          << " of stream data, " << figures.m_nHeaderBytes << " of the count and record headers";
    // Counts data bytes only: if the dropped records hold no data, this part is left out, though
    // the duplicates line below still reports them.
    if (figures.m_nDroppedBytes != 0)
        m_out << ", " << figures.m_nDroppedBytes << " of records loading drops";
    m_out << '\n';
    // The other branch divides by the fullest range's count and takes the front of the largest
    // list, so it must not run without streams.
    if (figures.m_nStreams == 0) {
        m_out << "sizes: no streams\n";
    } else {
        m_out << "sizes: smallest " << figures.m_nSmallest << ", median " << figures.m_nMedian
              << ", largest " << figures.m_nLargest << '\n';
        const uint64_t* pnRanges = figures.m_anRanges;
        const uint64_t nMost = *std::max_element(pnRanges, pnRanges + kRanges);
        size_t nLabelWidth = 0, nCountWidth = 0;
        // This pass finds the widest label and count before any row is printed. The padding
        // lengths below are unsigned differences, and these maxima keep them from wrapping.
        for (size_t i = figures.m_nFirstRange; i <= figures.m_nLastRange; ++i) {
            nLabelWidth = std::max(nLabelWidth, RangeLabel(i).size());
            nCountWidth = std::max(nCountWidth, std::to_string(pnRanges[i]).size());
        }
        for (size_t i = figures.m_nFirstRange; i <= figures.m_nLastRange; ++i) {
            const std::string strLabel = RangeLabel(i), strCount = std::to_string(pnRanges[i]);
            // Scales each bar to the fullest range: with nMost at 200, a count of 200 gives 40
            // characters and 50 gives 10. A count of 1 would round to 0 and is raised to 1, so
            // that a filled range never looks empty.
            const uint64_t nBar =
                pnRanges[i] == 0 ? 0 : std::max<uint64_t>(1, pnRanges[i] * kBarWidth / nMost);
            m_out << "  " << strLabel << std::string(nLabelWidth - strLabel.size() + 2, ' ')
                  << std::string(nCountWidth - strCount.size(), ' ') << strCount
                  << (nBar != 0 ? "  " : "") << std::string(nBar, '#') << '\n';
        }
        m_out << "versions: lowest " << figures.m_nLowest << ", highest " << figures.m_nHighest
              << '\n';
        m_out << "largest:\n";
        // The list runs from the largest size down, so its first entry has the most digits and
        // sets the column width.
        const size_t nSizeWidth = std::to_string(figures.m_largest.front().m_nSize).size();
        for (const CRecordHeader& header : figures.m_largest) {
            const std::string strSize = std::to_string(header.m_nSize);
            m_out << "  " << std::string(nSizeWidth - strSize.size(), ' ') << strSize << "  "
                  << CTextForm::Quoted(header.m_strName) << ", version " << header.m_nVersion
                  << '\n';
        }
    }
    m_out << "tree: ";
    if (figures.m_bTree) {
        m_out << "height " << figures.m_nHeight << " as saved, " << figures.m_nSmallestHeight
              << " at the least; "
              << (figures.m_bBalanced ? "a balanced tree" : "not a balanced tree") << '\n';
    } else {
        // Duplicate names are given as the reason first, because in that case Measure did not try
        // to build a tree at all.
        m_out << "no shape as saved: "
              << (figures.m_nDuplicateNames != 0
                      ? "records name one stream twice"
                      : "the records stand in no search tree's pre-order")
              << " (sorvel tree says more)\n";
    }
    m_out << "duplicates: ";
    if (figures.m_nDuplicateNames == 0) {
        m_out << "none\n";
    } else {
        // Names and dropped records can differ: three records of one name make one name held more
        // than once and two dropped records.
        m_out << Plural(figures.m_nDuplicateNames, "name", "names")
              << " held by more than one record; loading drops "
              << Plural(figures.m_nDroppedRecords, "record", "records") << " of "
              << Plural(figures.m_nDroppedBytes, "byte", "bytes") << '\n';
    }
    m_out << "debris of interrupted saves: ";
    if (figures.m_debris.empty()) {
        m_out << "none\n";
    } else {
        // The total is added up first because it stands in the summary line, above the list of
        // files.
        uint64_t nDebrisBytes = 0;
        for (const CSaveDebris::CFound& found : figures.m_debris) nDebrisBytes += found.m_nBytes;
        m_out << Plural(figures.m_debris.size(), "file", "files") << ", "
              << Plural(nDebrisBytes, "byte", "bytes")
              << " (left by saves that did not finish, unless one is running now)\n";
        for (const CSaveDebris::CFound& found : figures.m_debris) {
            m_out << "  " << CTextForm::Quoted(found.m_strPath) << "  "
                  << Plural(found.m_nBytes, "byte", "bytes") << '\n';
        }
    }
}

// Binds the arguments to fields that GetFiles and Run read, so parsing has to come before either
// of them.
void CStatCommand::Declare(CLI::App& command) {
    command.description(
        "Figures of a store file: counts, bytes, sizes, versions, tree height, debris");
    command.add_option("FILE", m_strFile, "The store file")->required();
    command.add_flag("--json", m_bJson, "Print JSON instead");
}

// Run gets the file named here back through locks.GetTarget().
CLockedFiles CStatCommand::GetFiles() const {
    CLockedFiles files;
    files.m_targets = {m_strFile};
    return files;
}

// Measures through the locked target's own descriptor instead of opening the path again, so the
// records counted are those of the file that was locked. The path serves for messages, the report
// and the search for debris.
int CStatCommand::Run(CCommandContext& /*context*/, CCommandLocks& locks) {
    return Run(locks.GetTarget()->GetDescriptor(), m_strFile, m_bJson);
}
