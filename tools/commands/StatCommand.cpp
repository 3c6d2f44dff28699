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
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"

namespace {

// Ranges of sizes: 0, then [2^k, 2^(k+1)) for k up to 30 (a size is below 2^31).
constexpr size_t kRanges = 32;
// The longest bar of the histogram, in characters.
constexpr uint64_t kBarWidth = 40;

size_t RangeOf(uint32_t nSize) {
    size_t nRange = 0;
    while (nSize != 0) {
        ++nRange;
        nSize >>= 1;
    }
    return nRange;
}
uint64_t RangeFrom(size_t nRange) {
    return nRange == 0 ? 0 : uint64_t{1} << (nRange - 1);
}
uint64_t RangeTo(size_t nRange) {
    return nRange == 0 ? 0 : (uint64_t{1} << nRange) - 1;
}
std::string RangeLabel(size_t nRange) {
    return nRange <= 1 ? std::to_string(nRange)
                       : std::to_string(RangeFrom(nRange)) + "-" + std::to_string(RangeTo(nRange));
}

std::string Plural(uint64_t n, const char* pszOne, const char* pszMany) {
    return std::to_string(n) + " " + (n == 1 ? pszOne : pszMany);
}

std::string Json(const std::string& str) {
    return CTextForm::Json(str.data(), str.size());
}

}  // namespace

int CStatCommand::Run(const std::string& strFile, bool bJson) {
    CStoreFileReader reader(strFile);
    CKeptRecords kept(&reader);
    std::vector<CString> names;  // every record's, in file order, for the tree as saved
    uint64_t nRecordData = 0;
    reader.Scan([&](const CRecordHeader& header) {
        kept.Add(header);
        names.push_back(header.m_strName);
        nRecordData += header.m_nSize;
        return true;
    });
    const uint64_t nFileBytes = reader.GetPosition();
    const uint64_t nRecords = names.size();

    kept.Finish();
    // The kept records' headers, in name order.
    std::vector<CRecordHeader> keptHeaders;
    reader.Scan([&](const CRecordHeader& header) {
        if (kept.IsKept(header)) keptHeaders.push_back(header);
        return true;
    });
    std::sort(keptHeaders.begin(), keptHeaders.end(),
              [](const CRecordHeader& a, const CRecordHeader& b) {
                  return CNameOrder::Compare(a.m_strName, b.m_strName) < 0;
              });
    std::vector<const CRecordHeader*> streams;
    for (const CRecordHeader& header : keptHeaders) streams.push_back(&header);
    uint64_t nStreamBytes = 0;
    std::vector<uint32_t> sizes;
    int32_t nLowest = INT32_MAX, nHighest = INT32_MIN;
    uint64_t anRanges[kRanges] = {};
    for (const CRecordHeader* pHeader : streams) {
        nStreamBytes += pHeader->m_nSize;
        sizes.push_back(pHeader->m_nSize);
        nLowest = std::min(nLowest, pHeader->m_nVersion);
        nHighest = std::max(nHighest, pHeader->m_nVersion);
        ++anRanges[RangeOf(pHeader->m_nSize)];
    }
    std::sort(sizes.begin(), sizes.end());
    std::vector<const CRecordHeader*> largest = streams;
    size_t nShown = std::min(kLargestShown, largest.size());
    std::partial_sort(largest.begin(), largest.begin() + static_cast<std::ptrdiff_t>(nShown),
                      largest.end(), [](const CRecordHeader* p, const CRecordHeader* q) {
                          return p->m_nSize != q->m_nSize ? p->m_nSize > q->m_nSize
                                                          : p->m_nIndex < q->m_nIndex;
                      });
    largest.resize(nShown);
    size_t nFirstRange = kRanges, nLastRange = 0;
    for (size_t i = 0; i < kRanges; ++i) {
        if (anRanges[i] == 0) continue;
        nFirstRange = std::min(nFirstRange, i);
        nLastRange = i;
    }

    // A tree as saved only where the records are a search tree's pre-order.
    const bool bDuplicates = !kept.GetDuplicates().empty();
    CPreorderTree tree;
    const bool bTree = !bDuplicates && tree.Build(std::move(names));
    const uint32_t nSmallest = CPreorderTree::SmallestHeight(streams.size());
    const uint64_t nDroppedRecords = nRecords - streams.size();
    const uint64_t nHeaderBytes = nFileBytes - nRecordData;
    const uint64_t nDroppedBytes = nRecordData - nStreamBytes;
    const std::vector<CSaveDebris::CFound> debris = CSaveDebris::Find(strFile);

    if (bJson) {
        m_out << "{\"file\": " << Json(strFile) << ", \"streams\": " << streams.size()
              << ", \"records\": " << nRecords << ", \"bytes\": " << nFileBytes
              << ", \"stream_bytes\": " << nStreamBytes << ", \"header_bytes\": " << nHeaderBytes
              << ", \"dropped_bytes\": " << nDroppedBytes << ",\n \"sizes\": ";
        if (streams.empty()) {
            m_out << "null, \"versions\": null";
        } else {
            m_out << "{\"smallest\": " << sizes.front()
                  << ", \"median\": " << sizes[(sizes.size() - 1) / 2]
                  << ", \"largest\": " << sizes.back() << ", \"histogram\": [";
            for (size_t i = nFirstRange; i <= nLastRange; ++i) {
                m_out << (i == nFirstRange ? "" : ", ") << "{\"from\": " << RangeFrom(i)
                      << ", \"to\": " << RangeTo(i) << ", \"streams\": " << anRanges[i] << "}";
            }
            m_out << "]},\n \"versions\": {\"lowest\": " << nLowest << ", \"highest\": " << nHighest
                  << "}";
        }
        m_out << ",\n \"largest\": [";
        for (size_t i = 0; i < largest.size(); ++i) {
            const CString& strName = largest[i]->m_strName;
            m_out << (i == 0 ? "" : ", ")
                  << "{\"name\": " << CTextForm::Json(strName.GetString(), strName.GetLength())
                  << ", \"name_hex\": \""
                  << CTextForm::Hex(reinterpret_cast<const uint8_t*>(strName.GetString()),
                                    strName.GetLength())
                  << "\", \"size\": " << largest[i]->m_nSize
                  << ", \"version\": " << largest[i]->m_nVersion << "}";
        }
        m_out << "],\n \"tree\": {\"height\": ";
        if (bTree) {
            m_out << tree.GetHeight() << ", \"smallest_height\": " << nSmallest
                  << ", \"balanced\": " << (tree.IsBalanced() ? "true" : "false") << "}";
        } else {
            m_out << "null, \"smallest_height\": " << nSmallest << ", \"balanced\": null}";
        }
        m_out << ",\n \"duplicates\": {\"names\": " << kept.GetDuplicates().size()
              << ", \"dropped_records\": " << nDroppedRecords << "},\n \"debris\": [";
        for (size_t i = 0; i < debris.size(); ++i) {
            m_out << (i == 0 ? "" : ", ") << "{\"file\": " << Json(debris[i].m_strPath)
                  << ", \"bytes\": " << debris[i].m_nBytes << "}";
        }
        m_out << "]}\n";
    } else {
        m_out << strFile << ": " << Plural(streams.size(), "stream", "streams") << " in "
              << Plural(nRecords, "record", "records") << "; "
              << Plural(nFileBytes, "byte", "bytes") << " in all: " << nStreamBytes
              << " of stream data, " << nHeaderBytes << " of the count and record headers";
        if (nDroppedBytes != 0) m_out << ", " << nDroppedBytes << " of records loading drops";
        m_out << '\n';
        if (streams.empty()) {
            m_out << "sizes: no streams\n";
        } else {
            m_out << "sizes: smallest " << sizes.front() << ", median "
                  << sizes[(sizes.size() - 1) / 2] << ", largest " << sizes.back() << '\n';
            uint64_t nMost = *std::max_element(anRanges, anRanges + kRanges);
            size_t nLabelWidth = 0, nCountWidth = 0;
            for (size_t i = nFirstRange; i <= nLastRange; ++i) {
                nLabelWidth = std::max(nLabelWidth, RangeLabel(i).size());
                nCountWidth = std::max(nCountWidth, std::to_string(anRanges[i]).size());
            }
            for (size_t i = nFirstRange; i <= nLastRange; ++i) {
                std::string strLabel = RangeLabel(i), strCount = std::to_string(anRanges[i]);
                uint64_t nBar =
                    anRanges[i] == 0 ? 0 : std::max<uint64_t>(1, anRanges[i] * kBarWidth / nMost);
                m_out << "  " << strLabel << std::string(nLabelWidth - strLabel.size() + 2, ' ')
                      << std::string(nCountWidth - strCount.size(), ' ') << strCount
                      << (nBar != 0 ? "  " : "") << std::string(nBar, '#') << '\n';
            }
            m_out << "versions: lowest " << nLowest << ", highest " << nHighest << '\n';
            m_out << "largest:\n";
            size_t nSizeWidth = std::to_string(largest.front()->m_nSize).size();
            for (const CRecordHeader* pHeader : largest) {
                std::string strSize = std::to_string(pHeader->m_nSize);
                m_out << "  " << std::string(nSizeWidth - strSize.size(), ' ') << strSize << "  "
                      << CTextForm::Quoted(pHeader->m_strName) << ", version "
                      << pHeader->m_nVersion << '\n';
            }
        }
        m_out << "tree: ";
        if (bTree) {
            m_out << "height " << tree.GetHeight() << " as saved, " << nSmallest
                  << " at the least; "
                  << (tree.IsBalanced() ? "a balanced tree" : "not a balanced tree") << '\n';
        } else {
            m_out << "no shape as saved: "
                  << (bDuplicates ? "records name one stream twice"
                                  : "the records stand in no search tree's pre-order")
                  << " (sorvel tree says more)\n";
        }
        m_out << "duplicates: ";
        if (!bDuplicates) {
            m_out << "none\n";
        } else {
            m_out << Plural(kept.GetDuplicates().size(), "name", "names")
                  << " held by more than one record; loading drops "
                  << Plural(nDroppedRecords, "record", "records") << " of "
                  << Plural(nDroppedBytes, "byte", "bytes") << '\n';
        }
        m_out << "debris of interrupted saves: ";
        if (debris.empty()) {
            m_out << "none\n";
        } else {
            uint64_t nDebrisBytes = 0;
            for (const CSaveDebris::CFound& found : debris) nDebrisBytes += found.m_nBytes;
            m_out << Plural(debris.size(), "file", "files") << ", "
                  << Plural(nDebrisBytes, "byte", "bytes")
                  << " (left by saves that did not finish, unless one is running now)\n";
            for (const CSaveDebris::CFound& found : debris) {
                m_out << "  " << CTextForm::Quoted(found.m_strPath) << "  "
                      << Plural(found.m_nBytes, "byte", "bytes") << '\n';
            }
        }
    }
    if (!m_out)
        throw CToolError(std::string("cannot write to the output: ") + std::strerror(errno));
    return 0;
}

void CStatCommand::Declare(CLI::App& command) {
    command.description(
        "Figures of a store file: counts, bytes, sizes, versions, tree height, debris");
    command.add_option("FILE", m_strFile, "The store file")->required();
    command.add_flag("--json", m_bJson, "Print JSON instead");
}

CLockedFiles CStatCommand::GetFiles() const {
    CLockedFiles files;
    files.m_targets = {m_strFile};
    return files;
}

int CStatCommand::Run(CCommandContext& /*context*/, CCommandLocks& /*locks*/) {
    return Run(m_strFile, m_bJson);
}
