#include "tools/analysis/ExportManifest.h"

#include <cstdint>

#include "sorvel/StoreFormat.h"
#include "tools/analysis/ExportName.h"
#include "tools/text/JsonValue.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"

namespace {

std::string JsonOf(const std::string& str) {
    return CTextForm::Json(str.data(), str.size());
}

int HexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

}  // namespace

void CExportManifest::Write(std::ostream& out, const std::string& strStore,
                            const std::vector<CEntry>& entries) {
    out << "{\"format\": \"" << kFormat << "\", \"format_version\": " << kFormatVersion
        << ", \"store\": " << JsonOf(strStore) << ", \"streams\": [";
    bool bFirst = true;
    for (const CEntry& entry : entries) {
        out << (bFirst ? "\n" : ",\n") << "  {\"file\": " << JsonOf(entry.m_strFile)
            << ", \"name\": " << JsonOf(entry.m_strName) << ", \"name_hex\": \""
            << CTextForm::Hex(reinterpret_cast<const uint8_t*>(entry.m_strName.data()),
                              entry.m_strName.size())
            << "\"";
        if (entry.m_nVersion) out << ", \"version\": " << *entry.m_nVersion;
        if (entry.m_nSize) out << ", \"size\": " << *entry.m_nSize;
        if (entry.m_nCrc32c) {
            out << ", \"crc32c\": \"";
            for (int nShift = 28; nShift >= 0; nShift -= 4)
                out << CTextForm::kHexDigits[(*entry.m_nCrc32c >> nShift) & 0xFu];
            out << "\"";
        }
        out << "}";
        bFirst = false;
    }
    out << (bFirst ? "" : "\n") << "]}\n";
}

std::vector<CExportManifest::CEntry> CExportManifest::Read(const std::string& strText) {
    CJsonValue root = CJsonValue::Parse(strText);
    using EType = CJsonValue::EType;
    if (root.GetType() != EType::object) throw CToolError("not a JSON object");
    const CJsonValue* pFormat = root.Find("format");
    if (pFormat == nullptr || pFormat->GetType() != EType::string ||
        pFormat->GetText() != kFormat) {
        throw CToolError(std::string("not a manifest of export: \"format\" is not \"") + kFormat +
                         "\"");
    }
    const CJsonValue* pVersion = root.Find("format_version");
    if (pVersion != nullptr &&
        pVersion->AsInteger(kFormatVersion, kFormatVersion) == std::nullopt) {
        throw CToolError("\"format_version\" is not " + std::to_string(kFormatVersion) +
                         ", the only one this program reads");
    }
    const CJsonValue* pStreams = root.Find("streams");
    if (pStreams == nullptr || pStreams->GetType() != EType::array)
        throw CToolError("\"streams\" is not a list");

    std::vector<CEntry> entries;
    for (const CJsonValue& item : pStreams->GetItems()) {
        std::string strWhere = "stream " + std::to_string(entries.size() + 1) + " (at byte " +
                               std::to_string(item.GetOffset()) + ")";
        if (item.GetType() != EType::object) throw CToolError(strWhere + " is not an object");
        CEntry entry;
        const CJsonValue* pFile = item.Find("file");
        if (pFile == nullptr || pFile->GetType() != EType::string || pFile->GetText().empty())
            throw CToolError(strWhere + ": \"file\" is not the name of a file");
        entry.m_strFile = pFile->GetText();
        if (const CJsonValue* pHex = item.Find("name_hex")) {
            const std::string& strHex = pHex->GetText();
            bool bGood = pHex->GetType() == EType::string && strHex.size() % 2 == 0;
            for (size_t i = 0; bGood && i < strHex.size(); i += 2) {
                int nHigh = HexDigit(strHex[i]), nLow = HexDigit(strHex[i + 1]);
                bGood = nHigh >= 0 && nLow >= 0;
                if (bGood) entry.m_strName += static_cast<char>(nHigh * 16 + nLow);
            }
            if (!bGood) throw CToolError(strWhere + ": \"name_hex\" is not hex digits, two a byte");
        } else if (const CJsonValue* pName = item.Find("name")) {
            if (pName->GetType() != EType::string)
                throw CToolError(strWhere + ": \"name\" is not a string");
            entry.m_strName = pName->GetText();
        } else {
            std::optional<std::string> name = CExportName::NameOf(entry.m_strFile);
            if (!name) {
                throw CToolError(strWhere + ": no \"name_hex\" or \"name\", and the file name " +
                                 CTextForm::Quoted(entry.m_strFile) +
                                 " is not one that export gives a stream");
            }
            entry.m_strName = *name;
        }
        if (const CJsonValue* pStreamVersion = item.Find("version")) {
            std::optional<int64_t> nVersion = pStreamVersion->AsInteger(INT32_MIN, INT32_MAX);
            if (!nVersion) {
                throw CToolError(strWhere +
                                 ": \"version\" is not a whole number from -2147483648 to "
                                 "2147483647");
            }
            entry.m_nVersion = static_cast<int32_t>(*nVersion);
        }
        if (const CJsonValue* pSize = item.Find("size")) {
            entry.m_nSize = pSize->AsInteger(0, sorvel::format::kMaxStreamSize);
            if (!entry.m_nSize) {
                throw CToolError(strWhere + ": \"size\" is not a whole number from 0 to " +
                                 std::to_string(sorvel::format::kMaxStreamSize));
            }
        }
        if (const CJsonValue* pCrc = item.Find("crc32c")) {
            const std::string& strHex = pCrc->GetText();
            bool bGood = pCrc->GetType() == EType::string && strHex.size() == 8;
            uint32_t nCrc = 0;
            for (size_t i = 0; bGood && i < strHex.size(); ++i) {
                const int nDigit = HexDigit(strHex[i]);
                bGood = nDigit >= 0;
                nCrc = nCrc << 4 | static_cast<uint32_t>(nDigit);
            }
            if (!bGood) throw CToolError(strWhere + ": \"crc32c\" is not 8 hex digits");
            entry.m_nCrc32c = nCrc;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}
