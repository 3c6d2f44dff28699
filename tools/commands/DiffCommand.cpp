#include "tools/commands/DiffCommand.h"

#include <algorithm>
#include <cstring>

#include "tools/analysis/KeptRecords.h"
#include "tools/analysis/NameOrder.h"
#include "tools/analysis/StoreFileReader.h"
#include "tools/files/PositionedFile.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"

namespace {

// Bytes compared at a time, from each file.
constexpr uint32_t kPiece = 256 * 1024;

std::string Plural(uint64_t n, const char* pszOne, const char* pszMany) {
    return std::to_string(n) + " " + (n == 1 ? pszOne : pszMany);
}

std::string JsonName(const CString& str) {
    return CTextForm::Json(str.GetString(), str.GetLength());
}

std::string HexName(const CString& str) {
    return CTextForm::Hex(reinterpret_cast<const uint8_t*>(str.GetString()), str.GetLength());
}

}  // namespace

// One of the two files: open, its headers read, its streams in name and in file order.
class CDiffCommand::CSide {
public:
    explicit CSide(const std::string& strPath) : m_strPath(strPath), m_file(strPath) {
        if (!m_file.CanReadAt()) {
            throw CToolError(strPath,
                             "diff reads the streams of a file in name order, which needs a "
                             "file it can read at any place, not a pipe");
        }
        CStoreFileReader reader(m_file, strPath);
        // The file is read once, so every header is kept until the kept ones are known.
        CKeptRecords kept;
        reader.Scan([&](const CRecordHeader& header) {
            kept.Add(header);
            m_headers.push_back(header);
            return true;
        });
        kept.Finish();
        m_headers.erase(
            std::remove_if(m_headers.begin(), m_headers.end(),
                           [&kept](const CRecordHeader& header) { return !kept.IsKept(header); }),
            m_headers.end());
        for (const CRecordHeader& header : m_headers) m_byRecord.push_back(&header);
        m_byName = m_byRecord;
        std::sort(m_byName.begin(), m_byName.end(),
                  [](const CRecordHeader* p, const CRecordHeader* q) {
                      return CNameOrder::Compare(p->m_strName, q->m_strName) < 0;
                  });
    }

    // Reads the nCount bytes of header's record from nFrom on into pBuf.
    void ReadBytes(const CRecordHeader& header, uint64_t nFrom, uint8_t* pBuf,
                   uint32_t nCount) const {
        if (m_file.ReadAt(header.m_nDataOffset + nFrom, pBuf, nCount) != nCount)
            throw CToolError(m_strPath, "the file changed while it was read");
    }

    std::string m_strPath;
    CPositionedFile m_file;
    std::vector<CRecordHeader> m_headers;          // the kept records' headers, in file order
    std::vector<const CRecordHeader*> m_byName;    // into m_headers, in name order
    std::vector<const CRecordHeader*> m_byRecord;  // the same, in file order
};

CDiffCommand::CByteCount CDiffCommand::CompareBytes(const CSide& a, const CRecordHeader& headerA,
                                                    const CSide& b, const CRecordHeader& headerB,
                                                    uint32_t nCount, bool bFirstOnly) {
    CByteCount count;
    m_pieceA.resize(std::min(kPiece, nCount));
    m_pieceB.resize(m_pieceA.size());
    for (uint64_t nAt = 0; nAt < nCount;) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kPiece, nCount - nAt));
        a.ReadBytes(headerA, nAt, m_pieceA.data(), n);
        b.ReadBytes(headerB, nAt, m_pieceB.data(), n);
        if (std::memcmp(m_pieceA.data(), m_pieceB.data(), n) != 0) {
            for (uint32_t i = 0; i < n; ++i) {
                if (m_pieceA[i] == m_pieceB[i]) continue;
                if (count.m_nDiffer++ == 0) count.m_nFirst = nAt + i;
                if (bFirstOnly) return count;
            }
        }
        nAt += n;
    }
    return count;
}

int CDiffCommand::Run(const std::string& strA, const std::string& strB, EOutput eOutput,
                      bool bOrder) {
    const CSide a(strA), b(strB);
    const bool bJson = eOutput == EOutput::json, bQuiet = eOutput == EOutput::quiet;
    uint64_t nOnlyA = 0, nOnlyB = 0, nDiffer = 0, nSame = 0;
    bool bFirstEntry = true;
    auto StartEntry = [&]() {
        m_out << (bFirstEntry ? "\n  {" : ",\n  {");
        bFirstEntry = false;
    };
    if (bJson) {
        m_out << "{\"a\": " << CTextForm::Json(strA.data(), strA.size())
              << ", \"b\": " << CTextForm::Json(strB.data(), strB.size()) << ", \"differences\": [";
    }
    auto OnlyIn = [&](const CSide& side, const char* pszSide, const CRecordHeader& header) {
        if (bJson) {
            StartEntry();
            m_out << "\"name\": " << JsonName(header.m_strName) << ", \"name_hex\": \""
                  << HexName(header.m_strName) << "\", \"only_in\": \"" << pszSide
                  << "\", \"version\": " << header.m_nVersion << ", \"size\": " << header.m_nSize
                  << "}";
        } else {
            m_out << "only in " << side.m_strPath << ": " << CTextForm::Quoted(header.m_strName)
                  << " (version " << header.m_nVersion << ", "
                  << Plural(header.m_nSize, "byte", "bytes") << ")\n";
        }
    };

    size_t iA = 0, iB = 0;
    while (iA < a.m_byName.size() || iB < b.m_byName.size()) {
        const CRecordHeader* pA = iA < a.m_byName.size() ? a.m_byName[iA] : nullptr;
        const CRecordHeader* pB = iB < b.m_byName.size() ? b.m_byName[iB] : nullptr;
        int nCmp = pA == nullptr   ? 1
                   : pB == nullptr ? -1
                                   : CNameOrder::Compare(pA->m_strName, pB->m_strName);
        if (nCmp != 0) {
            if (bQuiet) return kDifferent;
            if (nCmp < 0) {
                ++nOnlyA, ++iA;
                OnlyIn(a, "a", *pA);
            } else {
                ++nOnlyB, ++iB;
                OnlyIn(b, "b", *pB);
            }
            continue;
        }
        ++iA, ++iB;
        const bool bNameBytes = pA->m_strName != pB->m_strName;
        const bool bVersion = pA->m_nVersion != pB->m_nVersion;
        const bool bSize = pA->m_nSize != pB->m_nSize;
        if (bQuiet && (bNameBytes || bVersion || bSize)) return kDifferent;
        const uint32_t nCommon = std::min(pA->m_nSize, pB->m_nSize);
        const CByteCount bytes = CompareBytes(a, *pA, b, *pB, nCommon, bQuiet);
        if (!bNameBytes && !bVersion && !bSize && bytes.m_nDiffer == 0) {
            ++nSame;
            continue;
        }
        if (bQuiet) return kDifferent;
        ++nDiffer;
        if (bJson) {
            StartEntry();
            m_out << "\"name\": " << JsonName(pA->m_strName) << ", \"name_hex\": \""
                  << HexName(pA->m_strName) << "\"";
            if (bNameBytes) m_out << ", \"name_hex_b\": \"" << HexName(pB->m_strName) << "\"";
            m_out << ", \"version_a\": " << pA->m_nVersion << ", \"version_b\": " << pB->m_nVersion
                  << ", \"size_a\": " << pA->m_nSize << ", \"size_b\": " << pB->m_nSize
                  << ", \"first_differing_byte\": ";
            if (bytes.m_nDiffer != 0) {
                m_out << bytes.m_nFirst;
            } else {
                m_out << "null";
            }
            m_out << ", \"differing_bytes\": " << bytes.m_nDiffer << "}";
            continue;
        }
        const std::string strName = CTextForm::Quoted(pA->m_strName);
        if (bNameBytes) {
            m_out << strName << ": named " << strName << " in " << strA << ", "
                  << CTextForm::Quoted(pB->m_strName) << " in " << strB << '\n';
        }
        if (bVersion) {
            m_out << strName << ": version " << pA->m_nVersion << " in " << strA << ", "
                  << pB->m_nVersion << " in " << strB << '\n';
        }
        if (bSize) {
            m_out << strName << ": size " << pA->m_nSize << " in " << strA << ", " << pB->m_nSize
                  << " in " << strB << '\n';
        }
        if (bytes.m_nDiffer != 0) {
            m_out << strName << ": " << bytes.m_nDiffer << " of the " << (bSize ? "first " : "")
                  << Plural(nCommon, "byte", "bytes") << " differ, the first at byte "
                  << bytes.m_nFirst << '\n';
        }
    }

    // The order of the records, where both hold the same streams.
    const bool bSameNames = nOnlyA == 0 && nOnlyB == 0;
    size_t nOrderAt = 0;
    while (nOrderAt < a.m_byRecord.size() && nOrderAt < b.m_byRecord.size() &&
           CNameOrder::Same(a.m_byRecord[nOrderAt]->m_strName, b.m_byRecord[nOrderAt]->m_strName)) {
        ++nOrderAt;
    }
    const bool bSameOrder =
        bSameNames && nOrderAt == a.m_byRecord.size() && nOrderAt == b.m_byRecord.size();
    const bool bDifferent = !bSameNames || nDiffer != 0 || (bOrder && !bSameOrder);
    if (bQuiet) return bDifferent ? kDifferent : kSame;
    if (bJson) {
        m_out << (bFirstEntry ? "" : "\n") << "], \"same\": " << (bDifferent ? "false" : "true")
              << ", \"same_order\": " << (bSameOrder ? "true" : "false")
              << ", \"streams_a\": " << a.m_byName.size()
              << ", \"streams_b\": " << b.m_byName.size() << ", \"only_in_a\": " << nOnlyA
              << ", \"only_in_b\": " << nOnlyB << ", \"differing\": " << nDiffer
              << ", \"same_streams\": " << nSame << "}\n";
        return bDifferent ? kDifferent : kSame;
    }
    if (bSameNames && !bSameOrder) {
        const std::string strWhere =
            "stream " + std::to_string(nOrderAt + 1) + " in file order is " +
            CTextForm::Quoted(a.m_byRecord[nOrderAt]->m_strName) + " in " + strA + ", " +
            CTextForm::Quoted(b.m_byRecord[nOrderAt]->m_strName) + " in " + strB;
        if (bOrder) {
            m_out << "the records stand in another order: " << strWhere << '\n';
        } else if (nDiffer == 0) {
            m_out << strA << " and " << strB
                  << " hold the same streams, their records in another order: " << strWhere << '\n';
        }
    }
    if (bDifferent) {
        m_out << strA << " and " << strB << " differ: " << Plural(nDiffer, "stream", "streams")
              << " differing, " << nOnlyA << " only in " << strA << ", " << nOnlyB << " only in "
              << strB << ", " << nSame << " the same";
        if (bOrder && !bSameOrder && bSameNames) m_out << ", in another order";
        m_out << '\n';
    }
    return bDifferent ? kDifferent : kSame;
}

void CDiffCommand::Declare(CLI::App& command) {
    command.description("Tell what differs between two store files");
    command.add_option("A", m_strA, "The first store file")->required();
    command.add_option("B", m_strB, "The second store file")->required();
    command.add_flag("--json", m_bJson, "Print JSON instead");
    command.add_flag("-q,--quiet", m_bQuiet, "Print nothing; only the exit status tells");
    command.add_flag("--order", m_bOrder, "Count another order of the records as a difference");
}

std::string CDiffCommand::GetExitCodes() const {
    return "Exit codes: 0 the same, 1 different, 2 trouble (a usage error too), as cmp has them.";
}

CLockedFiles CDiffCommand::GetFiles() const {
    // Both files at once or neither, so that two diffs never wait on each other.
    CLockedFiles files;
    files.m_targets = {m_strA, m_strB};
    return files;
}

int CDiffCommand::Run(CCommandContext& /*context*/, CCommandLocks& /*locks*/) {
    const EOutput eOutput = m_bQuiet ? EOutput::quiet : m_bJson ? EOutput::json : EOutput::text;
    return Run(m_strA, m_strB, eOutput, m_bOrder);
}
