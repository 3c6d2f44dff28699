/*
 * Compares two open store files by merging their name-sorted headers. Run() builds a CSide for
 * each descriptor, and Walk() then steps through both sides together, calling CompareBytes() for a
 * stream that both hold. Differences go to a CReport as they are found; the COutcome goes to its
 * Finish() after the walk, which closes the JSON object or prints the text summary. A null report
 * means quiet, and the walk then ends at the first difference. Header pointers in the changes and
 * the lists are valid only while the two sides live.
 */
#include "tools/commands/DiffCommand.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "tools/analysis/KeptRecords.h"
#include "tools/analysis/NameOrder.h"
#include "tools/analysis/StoreFileReader.h"
#include "tools/commands/CommandLocks.h"
#include "tools/files/PositionedFile.h"
#include "tools/text/JsonText.h"
#include "tools/text/JsonWriter.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"

namespace {

// Bytes compared at a time, from each file.
constexpr uint32_t kPiece = 256 * 1024;

// Exactly 1 takes the singular, so 0 gives "0 bytes".
std::string Plural(uint64_t n, const char* pszOne, const char* pszMany) {
    return std::to_string(n) + " " + (n == 1 ? pszOne : pszMany);
}

}  // namespace

// One of the two files: open, its headers read, its streams in name and in file order.
class CDiffCommand::CSide {
public:
    CSide(int hFile, const std::string& strPath) : m_strPath(strPath), m_file(hFile, strPath) {
        // Checked before the scan, since ReadBytes() later goes back to offsets that the scan has
        // already passed.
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
        // Finish() must come before the first IsKept(), and this erase before the pointers below
        // are taken: erasing moves the headers, and older pointers would then show other records.
        m_headers.erase(
            std::remove_if(m_headers.begin(), m_headers.end(),
                           [&kept](const CRecordHeader& header) { return !kept.IsKept(header); }),
            m_headers.end());
        // From here on m_headers must neither grow nor shrink, as both lists point into it.
        for (const CRecordHeader& header : m_headers) m_byRecord.push_back(&header);
        m_byName = m_byRecord;
        // Walk() merges the two sides with the same CNameOrder, and the merge works only on lists
        // sorted by it.
        std::sort(m_byName.begin(), m_byName.end(),
                  [](const CRecordHeader* p, const CRecordHeader* q) {
                      return CNameOrder::Compare(p->m_strName, q->m_strName) < 0;
                  });
    }

    // Reads the nCount bytes of header's record from nFrom on into pBuf.
    void ReadBytes(const CRecordHeader& header, uint64_t nFrom, uint8_t* pBuf,
                   uint32_t nCount) const {
        // A short read, as when the file was cut after the scan, raises here; otherwise
        // CompareBytes() would compare bytes left in the buffer from an earlier piece.
        if (m_file.ReadAt(header.m_nDataOffset + nFrom, pBuf, nCount) != nCount)
            throw CToolError(m_strPath, "the file changed while it was read");
    }

    std::string m_strPath;
    CPositionedFile m_file;
    std::vector<CRecordHeader> m_headers;          // the kept records' headers, in file order
    std::vector<const CRecordHeader*> m_byName;    // into m_headers, in name order
    std::vector<const CRecordHeader*> m_byRecord;  // the same, in file order
};

// Reads both records in step, one piece from each, and counts the positions that differ. Walk()
// passes the smaller of the two sizes, so neither read runs past its stream. An nCount of 600000
// is read as pieces of 262144, 262144 and 75712 bytes; an nCount of 0 reads nothing and returns
// zero counts.
CDiffCommand::CByteCount CDiffCommand::CompareBytes(const CSide& a, const CRecordHeader& headerA,
                                                    const CSide& b, const CRecordHeader& headerB,
                                                    uint32_t nCount, bool bFirstOnly) {
    CByteCount count;
    // The first piece is the largest, so one sizing serves the whole loop. The buffers are
    // members, which lets their storage be reused from one stream to the next.
    m_pieceA.resize(std::min(kPiece, nCount));
    m_pieceB.resize(m_pieceA.size());
    for (uint64_t nAt = 0; nAt < nCount;) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kPiece, nCount - nAt));
        a.ReadBytes(headerA, nAt, m_pieceA.data(), n);
        b.ReadBytes(headerB, nAt, m_pieceB.data(), n);
        // Equal pieces are passed over whole; only a piece known to differ is walked byte by byte.
        if (std::memcmp(m_pieceA.data(), m_pieceB.data(), n) != 0) {
            for (uint32_t i = 0; i < n; ++i) {
                if (m_pieceA[i] == m_pieceB[i]) continue;
                // The count's old value of 0 marks the first difference, so m_nFirst is set once.
                // If bytes 5 and 9 differ, m_nFirst stays 5 and m_nDiffer ends at 2, or at 1 with
                // bFirstOnly.
                if (count.m_nDiffer++ == 0) count.m_nFirst = nAt + i;
                if (bFirstOnly) return count;
            }
        }
        nAt += n;
    }
    return count;
}

// Receives the findings of a walk. Walk() calls OnlyIn() and Changed() in name order, and Run()
// calls Finish() once afterwards; without that call the JSON object stays open.
class CDiffCommand::CReport {
public:
    virtual ~CReport() = default;
    // A stream only in side, which is "a" or "b" (pszSide).
    virtual void OnlyIn(const CSide& side, const char* pszSide, const CRecordHeader& header) = 0;
    // Called at most once for a pair of streams and only when change.Any() holds, so one call may
    // carry several differences.
    virtual void Changed(const CChange& change) = 0;
    virtual void Finish(const COutcome& outcome) = 0;
};

// diff's lines: one a difference, in cmp's and diff's manner, then a summary when the
// stores differ.
class CDiffCommand::CTextReport final : public CReport {
public:
    CTextReport(std::ostream& out, const CSide& a, const CSide& b) : m_out(out), m_a(a), m_b(b) {}

    // The text names the side by its path, so the "a" or "b" goes unused.
    void OnlyIn(const CSide& side, const char*, const CRecordHeader& header) override {
        m_out << "only in " << side.m_strPath << ": " << CTextForm::Quoted(header.m_strName)
              << " (version " << header.m_nVersion << ", "
              << Plural(header.m_nSize, "byte", "bytes") << ")\n";
    }

    // A stream whose version and size both differ gets two lines. Each line starts with the name
    // as the first file has it.
    void Changed(const CChange& change) override {
        const CRecordHeader& a = *change.m_pA;
        const CRecordHeader& b = *change.m_pB;
        const std::string& strA = m_a.m_strPath;
        const std::string& strB = m_b.m_strPath;
        const std::string strName = CTextForm::Quoted(a.m_strName);
        if (change.m_bNameBytes) {
            m_out << strName << ": named " << strName << " in " << strA << ", "
                  << CTextForm::Quoted(b.m_strName) << " in " << strB << '\n';
        }
        if (change.m_bVersion) {
            m_out << strName << ": version " << a.m_nVersion << " in " << strA << ", "
                  << b.m_nVersion << " in " << strB << '\n';
        }
        if (change.m_bSize) {
            m_out << strName << ": size " << a.m_nSize << " in " << strA << ", " << b.m_nSize
                  << " in " << strB << '\n';
        }
        // "first" is added only when the sizes differ, because the count then covers just the
        // shorter length. Sizes 10 and 12 with one differing byte at offset 3 give "1 of the first
        // 10 bytes differ, the first at byte 3"; offsets count from 0.
        if (change.m_bytes.m_nDiffer != 0) {
            m_out << strName << ": " << change.m_bytes.m_nDiffer << " of the "
                  << (change.m_bSize ? "first " : "") << Plural(change.m_nCommon, "byte", "bytes")
                  << " differ, the first at byte " << change.m_bytes.m_nFirst << '\n';
        }
    }

    void Finish(const COutcome& outcome) override {
        const std::string& strA = m_a.m_strPath;
        const std::string& strB = m_b.m_strPath;
        // m_nOrderAt can index both lists here: with the same streams on both sides the lists are
        // equally long, and an unequal order means that Walk() stopped before their end.
        if (outcome.m_bSameNames && !outcome.m_bSameOrder) {
            const std::string strWhere =
                "stream " + std::to_string(outcome.m_nOrderAt + 1) + " in file order is " +
                CTextForm::Quoted(m_a.m_byRecord[outcome.m_nOrderAt]->m_strName) + " in " + strA +
                ", " + CTextForm::Quoted(m_b.m_byRecord[outcome.m_nOrderAt]->m_strName) + " in " +
                strB;
            // With --order this line is a difference like the others. Without it the line is a
            // remark, printed only when no stream differs, and no summary follows because
            // m_bDifferent is then false.
            if (outcome.m_bOrder) {
                m_out << "the records stand in another order: " << strWhere << '\n';
            } else if (outcome.m_nDiffer == 0) {
                m_out << strA << " and " << strB
                      << " hold the same streams, their records in another order: " << strWhere
                      << '\n';
            }
        }
        // The order alone can bring us here under --order; three equal streams then give "0
        // streams differing", 0 only in either file and "3 the same, in another order".
        if (outcome.m_bDifferent) {
            m_out << strA << " and " << strB
                  << " differ: " << Plural(outcome.m_nDiffer, "stream", "streams") << " differing, "
                  << outcome.m_nOnlyA << " only in " << strA << ", " << outcome.m_nOnlyB
                  << " only in " << strB << ", " << outcome.m_nSame << " the same";
            if (outcome.m_bOrder && !outcome.m_bSameOrder && outcome.m_bSameNames)
                m_out << ", in another order";
            m_out << '\n';
        }
    }

private:
    std::ostream& m_out;
    const CSide& m_a;
    const CSide& m_b;
};

// diff's JSON: one object, its list of differences written one a line as they are found.
class CDiffCommand::CJsonReport final : public CReport {
public:
    // Writes at once, and leaves the list open for the items that the walk will add.
    CJsonReport(std::ostream& out, const CSide& a, const CSide& b) : m_writer(out) {
        m_writer.Member("a", a.m_strPath);
        m_writer.Member("b", b.m_strPath);
        m_writer.BeginList("differences");
        // The counts are taken now because the report keeps no reference to the sides.
        m_nStreamsA = a.m_byName.size();
        m_nStreamsB = b.m_byName.size();
    }

    void OnlyIn(const CSide&, const char* pszSide, const CRecordHeader& header) override {
        m_writer.Item({{"name", CJsonText::Bytes(header.m_strName)},
                       {"name_hex", CJsonText::Hex(header.m_strName)},
                       {"only_in", pszSide},
                       {"version", header.m_nVersion},
                       {"size", header.m_nSize}});
    }

    void Changed(const CChange& change) override {
        const CRecordHeader& a = *change.m_pA;
        const CRecordHeader& b = *change.m_pB;
        nlohmann::ordered_json item = {{"name", CJsonText::Bytes(a.m_strName)},
                                       {"name_hex", CJsonText::Hex(a.m_strName)}};
        // Present only when the names' bytes differ; without it, name_hex holds for both files.
        if (change.m_bNameBytes) item["name_hex_b"] = CJsonText::Hex(b.m_strName);
        item["version_a"] = a.m_nVersion;
        item["version_b"] = b.m_nVersion;
        item["size_a"] = a.m_nSize;
        item["size_b"] = b.m_nSize;
        // Offset 0 is a real position, so null and not 0 says that the common bytes are equal.
        item["first_differing_byte"] = change.m_bytes.m_nDiffer != 0
                                           ? nlohmann::ordered_json(change.m_bytes.m_nFirst)
                                           : nlohmann::ordered_json(nullptr);
        item["differing_bytes"] = change.m_bytes.m_nDiffer;
        m_writer.Item(item);
    }

    // The list must be closed before the totals can be written as members of the object. "same"
    // follows the exit status, so without --order it can be true while "same_order" is false.
    void Finish(const COutcome& outcome) override {
        m_writer.EndList();
        m_writer.Member("same", !outcome.m_bDifferent);
        m_writer.Member("same_order", outcome.m_bSameOrder);
        m_writer.Member("streams_a", m_nStreamsA);
        m_writer.Member("streams_b", m_nStreamsB);
        m_writer.Member("only_in_a", outcome.m_nOnlyA);
        m_writer.Member("only_in_b", outcome.m_nOnlyB);
        m_writer.Member("differing", outcome.m_nDiffer);
        m_writer.Member("same_streams", outcome.m_nSame);
        m_writer.End();
    }

private:
    CJsonWriter m_writer;
    uint64_t m_nStreamsA = 0;
    uint64_t m_nStreamsB = 0;
};

// Merges the two sorted lists: the smaller of the current names is held by its side alone, and
// equal names make a pair. If a holds x and y, and b holds y and z, then x is only in a, y is
// compared, and z is only in b.
CDiffCommand::COutcome CDiffCommand::Walk(const CSide& a, const CSide& b, bool bOrder,
                                          CReport* pReport) {
    const bool bQuiet = pReport == nullptr;
    COutcome outcome;
    outcome.m_bOrder = bOrder;
    size_t iA = 0, iB = 0;
    while (iA < a.m_byName.size() || iB < b.m_byName.size()) {
        const CRecordHeader* pA = iA < a.m_byName.size() ? a.m_byName[iA] : nullptr;
        const CRecordHeader* pB = iB < b.m_byName.size() ? b.m_byName[iB] : nullptr;
        // A list that has run out counts as the greater, so what remains of the other is told as
        // only there. The loop's condition rules out both being null.
        const int nCmp = pA == nullptr   ? 1
                         : pB == nullptr ? -1
                                         : CNameOrder::Compare(pA->m_strName, pB->m_strName);
        if (nCmp != 0) {
            outcome.m_bDifferent = true;
            // Returning here also keeps the null pReport from being called below.
            if (bQuiet) return outcome;
            if (nCmp < 0) {
                ++outcome.m_nOnlyA, ++iA;
                pReport->OnlyIn(a, "a", *pA);
            } else {
                ++outcome.m_nOnlyB, ++iB;
                pReport->OnlyIn(b, "b", *pB);
            }
            continue;
        }
        ++iA, ++iB;
        CChange change;
        change.m_pA = pA;
        change.m_pB = pB;
        change.m_bNameBytes = pA->m_strName != pB->m_strName;
        change.m_bVersion = pA->m_nVersion != pB->m_nVersion;
        change.m_bSize = pA->m_nSize != pB->m_nSize;
        // In quiet mode a difference in the headers settles the answer without reading any data.
        // m_bytes is still zero at this point, so Any() speaks for the headers alone.
        if (bQuiet && change.Any()) {
            outcome.m_bDifferent = true;
            return outcome;
        }
        // Sizes 10 and 12 give 10; the longer stream's last 2 bytes are told by m_bSize alone.
        change.m_nCommon = std::min(pA->m_nSize, pB->m_nSize);
        change.m_bytes = CompareBytes(a, *pA, b, *pB, change.m_nCommon, bQuiet);
        if (!change.Any()) {
            ++outcome.m_nSame;
            continue;
        }
        outcome.m_bDifferent = true;
        if (bQuiet) return outcome;
        ++outcome.m_nDiffer;
        pReport->Changed(change);
    }

    // The order of the records, where both hold the same streams.
    outcome.m_bSameNames = outcome.m_nOnlyA == 0 && outcome.m_nOnlyB == 0;
    // Steps over the start that both file orders share. Orders x, y, z and x, z, y stop at nAt 1,
    // the place that the text report names as stream 2.
    size_t nAt = 0;
    while (nAt < a.m_byRecord.size() && nAt < b.m_byRecord.size() &&
           CNameOrder::Same(a.m_byRecord[nAt]->m_strName, b.m_byRecord[nAt]->m_strName)) {
        ++nAt;
    }
    outcome.m_nOrderAt = nAt;
    // Two empty stores stop at 0, which is the end of both lists, and so count as having the same
    // order.
    outcome.m_bSameOrder =
        outcome.m_bSameNames && nAt == a.m_byRecord.size() && nAt == b.m_byRecord.size();
    // A quiet walk that gets this far has found no other difference, so for it this line alone can
    // still change the answer.
    if (bOrder && !outcome.m_bSameOrder) outcome.m_bDifferent = true;
    return outcome;
}

int CDiffCommand::Run(int hA, const std::string& strA, int hB, const std::string& strB,
                      EOutput eOutput, bool bOrder) {
    // Declared before the report so that they outlive it: CTextReport keeps references to both.
    const CSide a(hA, strA), b(hB, strB);
    if (eOutput == EOutput::quiet)
        return Walk(a, b, bOrder, nullptr).m_bDifferent ? kDifferent : kSame;
    // Made only after both sides have been scanned, since CJsonReport writes from its constructor
    // and a file that fails the scan must leave the output empty.
    std::unique_ptr<CReport> pReport;
    if (eOutput == EOutput::json) {
        pReport = std::make_unique<CJsonReport>(m_out, a, b);
    } else {
        pReport = std::make_unique<CTextReport>(m_out, a, b);
    }
    const COutcome outcome = Walk(a, b, bOrder, pReport.get());
    pReport->Finish(outcome);
    return outcome.m_bDifferent ? kDifferent : kSame;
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
    // This order fixes the indexes used in Run(): GetTarget(0) is A and GetTarget(1) is B.
    files.m_targets = {m_strA, m_strB};
    return files;
}

int CDiffCommand::Run(CCommandContext& /*context*/, CCommandLocks& locks) {
    // --quiet wins when --json is given as well.
    const EOutput eOutput = m_bQuiet ? EOutput::quiet : m_bJson ? EOutput::json : EOutput::text;
    // The descriptors come from the locks, so the bytes compared are those of the locked files
    // even if a name has since come to mean another file.
    return Run(locks.GetTarget(0)->GetDescriptor(), m_strA, locks.GetTarget(1)->GetDescriptor(),
               m_strB, eOutput, m_bOrder);
}
