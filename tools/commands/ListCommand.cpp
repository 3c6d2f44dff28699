/*
 * Prints the kept records of a store file as aligned text or as JSON. Run drives it: ScanAll fills
 * a CKeptRecords, Measure derives the column widths and the byte total from it, and one of the two
 * printers scans once more with both results. The order is fixed, because IsKept filters the later
 * passes and the widths must be known before the first line goes out.
 */
#include "tools/commands/ListCommand.h"

#include <algorithm>
#include <utility>

#include "tools/commands/CommandLocks.h"
#include "tools/commands/KeptStream.h"
#include "tools/text/JsonText.h"
#include "tools/text/JsonWriter.h"
#include "tools/text/TextForm.h"

namespace {

// ls pads names to the longest, up to this many columns, so that one long name does not
// push every other line as wide.
constexpr size_t kMaxNameColumn = 40;

// Exactly 1 takes the singular: 1 gives "1 stream", while 0 gives "0 streams".
std::string Plural(uint64_t n, const char* pszOne, const char* pszMany) {
    return std::to_string(n) + " " + (n == 1 ? pszOne : pszMany);
}

// A name as ls shows it: quoted, and whole however long.
std::string ListedName(const CRecordHeader& header) {
    return CTextForm::Quoted(header.m_strName.GetString(), header.m_strName.GetLength(), SIZE_MAX);
}

}  // namespace

void CListCommand::Declare(CLI::App& command) {
    command.description("List the streams in file order: name, version, size");
    command.add_option("FILE", m_strFile, "The store file")->required();
    command.add_flag("--json", m_bJson, "Print JSON instead");
}

CLockedFiles CListCommand::GetFiles() const {
    CLockedFiles files;
    files.m_targets = {m_strFile};
    return files;
}

void CListCommand::Prepare(CCommandContext& context) {
    context.SetDoing(m_strFile, "listing it");
}

CListCommand::CMeasure CListCommand::Measure(CStoreFileReader& reader, const CKeptRecords& kept) {
    CMeasure measure;
    reader.Scan([&](const CRecordHeader& header) {
        if (!kept.IsKept(header)) return true;
        // The width is taken from the quoted form, the same text PrintText writes, so that the
        // padding there lines up.
        measure.m_nNameWidth = std::max(measure.m_nNameWidth, CTextForm::Width(ListedName(header)));
        measure.m_nVersionWidth =
            std::max(measure.m_nVersionWidth, std::to_string(header.m_nVersion).size());
        measure.m_nSizeWidth =
            std::max(measure.m_nSizeWidth, std::to_string(header.m_nSize).size());
        measure.m_nBytes += header.m_nSize;
        return true;
    });
    // The cap comes after the pass: names of 12 and 55 columns give a width of 40, names of 12 and
    // 20 give 20.
    measure.m_nNameWidth = std::min(measure.m_nNameWidth, kMaxNameColumn);
    return measure;
}

void CListCommand::PrintText(CStoreFileReader& reader, const CKeptRecords& kept,
                             const CMeasure& measure) const {
    std::ostream& out = m_context.GetOut();
    std::string strLine;
    reader.Scan([&](const CRecordHeader& header) {
        if (!kept.IsKept(header)) return true;
        std::string strName = ListedName(header);
        size_t nShown = CTextForm::Width(strName);
        std::string strVersion = std::to_string(header.m_nVersion);
        std::string strSize = std::to_string(header.m_nSize);
        strLine = strName;
        // A name wider than the column gets no padding, and the test keeps the unsigned
        // subtraction from wrapping. In a column of 40, a name of 12 gets 28 spaces and one of 55
        // gets none.
        if (nShown < measure.m_nNameWidth) strLine.append(measure.m_nNameWidth - nShown, ' ');
        // Right-aligns the version after a gap of two: with a width of 3, version 7 gets 2 + 3 - 1
        // = 4 spaces. This relies on Measure having covered the same records, so that no version
        // is longer than the width.
        strLine.append(2 + measure.m_nVersionWidth - strVersion.size(), ' ');
        strLine += strVersion;
        strLine.append(2 + measure.m_nSizeWidth - strSize.size(), ' ');
        strLine += strSize;
        out << strLine << '\n';
        m_context.CheckOutput(false);
        return true;
    });
    out << "total: " << Plural(kept.GetCount(), "stream", "streams") << ", "
        << Plural(measure.m_nBytes, "byte", "bytes") << '\n';
}

// Uses just the byte total of measure; the widths matter to the text form alone.
void CListCommand::PrintJson(CStoreFileReader& reader, const CKeptRecords& kept,
                             const CMeasure& measure) const {
    std::ostream& out = m_context.GetOut();
    CJsonWriter writer(out);
    writer.Member("file", m_strFile);
    // The text form replaces what is not UTF-8; the bytes let a reader find the file.
    if (!CTextForm::IsUtf8(m_strFile.data(), m_strFile.size()))
        writer.Member("file_hex", CTextForm::Hex(reinterpret_cast<const uint8_t*>(m_strFile.data()),
                                                 m_strFile.size()));
    writer.BeginList("streams");
    // One record at a time, so that a listing of a million streams holds one of them.
    reader.Scan([&](const CRecordHeader& header) {
        if (!kept.IsKept(header)) return true;
        writer.BeginItem();
        writer.ItemMember("name", CJsonText::Bytes(header.m_strName));
        writer.ItemMember("name_hex", CJsonText::Hex(header.m_strName));
        writer.ItemMember("version", header.m_nVersion);
        writer.ItemMember("size", header.m_nSize);
        writer.ItemMember("offset", header.m_nOffset);
        writer.EndItem();
        m_context.CheckOutput(false);
        return true;
    });
    writer.EndList();
    writer.Member("count", kept.GetCount());
    writer.Member("bytes", measure.m_nBytes);
    writer.End();
}

int CListCommand::Run(CCommandContext& context, CCommandLocks& locks) {
    CStoreFileReader reader(locks.GetTarget()->GetDescriptor(), m_strFile);
    // kept is given a pointer to reader, and being declared after it, is destroyed first.
    CKeptRecords kept(&reader);
    CKeptStream::ScanAll(reader, kept);
    const CMeasure measure = Measure(reader, kept);
    if (m_bJson)
        PrintJson(reader, kept, measure);
    else
        PrintText(reader, kept, measure);
    context.CheckOutput(false);
    return 0;
}
