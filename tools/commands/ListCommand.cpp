#include "tools/commands/ListCommand.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "tools/commands/CommandLocks.h"
#include "tools/commands/KeptStream.h"
#include "tools/text/TextForm.h"

namespace {

// ls pads names to the longest, up to this many columns, so that one long name does not
// push every other line as wide.
constexpr size_t kMaxNameColumn = 40;

std::string Plural(uint64_t n, const char* pszOne, const char* pszMany) {
    return std::to_string(n) + " " + (n == 1 ? pszOne : pszMany);
}

// A name as ls shows it: quoted, and whole however long.
std::string ListedName(const CRecordHeader& header) {
    return CTextForm::Quoted(header.m_strName.GetString(), header.m_strName.GetLength(), SIZE_MAX);
}

// Writes one member of an object as the listing spaces them ("a": 1, "b": "x"), with
// ", " before all but the first. Every character but printable ASCII is escaped, so that
// no name reaches a terminal as a control, and a byte that is not UTF-8 becomes U+FFFD
// (the _hex members keep the bytes). The value goes straight to the output, as the
// library's own operator<< sends it, so that a name of a mebibyte is not copied again.
void WriteMember(std::ostream& out, const char* pszKey, const nlohmann::json& value, bool bFirst) {
    nlohmann::detail::serializer<nlohmann::json> serializer(
        nlohmann::detail::output_adapter<char>(out), ' ', nlohmann::json::error_handler_t::replace);
    if (!bFirst) out << ", ";
    serializer.dump(nlohmann::json(pszKey), false, true, 0);
    out << ": ";
    serializer.dump(value, false, true, 0);
}

std::string Bytes(const CString& str) {
    return std::string(str.GetString(), str.GetLength());
}

std::string Hex(const std::string& str) {
    return CTextForm::Hex(reinterpret_cast<const uint8_t*>(str.data()), str.size());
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
        measure.m_nNameWidth = std::max(measure.m_nNameWidth, CTextForm::Width(ListedName(header)));
        measure.m_nVersionWidth =
            std::max(measure.m_nVersionWidth, std::to_string(header.m_nVersion).size());
        measure.m_nSizeWidth =
            std::max(measure.m_nSizeWidth, std::to_string(header.m_nSize).size());
        measure.m_nBytes += header.m_nSize;
        return true;
    });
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
        if (nShown < measure.m_nNameWidth) strLine.append(measure.m_nNameWidth - nShown, ' ');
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

void CListCommand::PrintJson(CStoreFileReader& reader, const CKeptRecords& kept,
                             const CMeasure& measure) const {
    std::ostream& out = m_context.GetOut();
    out << "{";
    WriteMember(out, "file", m_strFile, true);
    // The text form replaces what is not UTF-8; the bytes let a reader find the file.
    if (!CTextForm::IsUtf8(m_strFile.data(), m_strFile.size()))
        WriteMember(out, "file_hex", Hex(m_strFile), false);
    out << ", \"streams\": [";
    // One record at a time, so that a listing of a million streams holds one of them.
    bool bFirst = true;
    reader.Scan([&](const CRecordHeader& header) {
        if (!kept.IsKept(header)) return true;
        std::string strName = Bytes(header.m_strName);
        std::string strHex = Hex(strName);
        out << (bFirst ? "\n" : ",\n") << "  {";
        WriteMember(out, "name", nlohmann::json(std::move(strName)), true);
        WriteMember(out, "name_hex", nlohmann::json(std::move(strHex)), false);
        WriteMember(out, "version", header.m_nVersion, false);
        WriteMember(out, "size", header.m_nSize, false);
        WriteMember(out, "offset", header.m_nOffset, false);
        out << "}";
        bFirst = false;
        m_context.CheckOutput(false);
        return true;
    });
    out << (bFirst ? "" : "\n") << "], ";
    WriteMember(out, "count", kept.GetCount(), true);
    WriteMember(out, "bytes", measure.m_nBytes, false);
    out << "}\n";
}

int CListCommand::Run(CCommandContext& context, CCommandLocks& locks) {
    CStoreFileReader reader(locks.GetTarget()->GetDescriptor(), m_strFile);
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
