#include "tools/text/TextForm.h"

#include <cstdint>

#include "sorvel/EscapedText.h"
#include "sorvel/Utf8Text.h"

namespace {

void AppendHexByte(std::string& str, uint8_t b) {
    str += CTextForm::kHexDigits[b >> 4];
    str += CTextForm::kHexDigits[b & 0xF];
}

// Appends the nLength bytes at pb by the rule (CEscapedText); the backslash and the quote
// too when bNameChars.
void AppendEscaped(std::string& str, const uint8_t* pb, size_t nLength, bool bNameChars) {
    const char* pch = reinterpret_cast<const char*>(pb);
    const unsigned nFlags = bNameChars ? CEscapedText::kQuoteChars : 0;
    // Measured first: a long name's escaped form is held once, at its size.
    const size_t nAt = str.size();
    str.resize(nAt + CEscapedText::Write(pch, nLength, nFlags, nullptr));
    CEscapedText::Write(pch, nLength, nFlags, &str[nAt]);
}

// East Asian wide and full-width characters, which a terminal shows in two columns.
bool IsWide(uint32_t nCode) {
    static const uint32_t kRanges[][2] = {
        {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
        {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
        {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
        {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
    };
    for (const auto& range : kRanges) {
        if (nCode >= range[0] && nCode <= range[1]) return true;
    }
    return false;
}

// Combining marks and zero-width characters, which take no column of their own.
bool IsZeroWidth(uint32_t nCode) {
    return (nCode >= 0x0300 && nCode <= 0x036F) || (nCode >= 0x200B && nCode <= 0x200F) ||
           (nCode >= 0x20D0 && nCode <= 0x20FF) || (nCode >= 0xFE20 && nCode <= 0xFE2F);
}

}  // namespace

std::string CTextForm::Escaped(const char* pch, size_t nLength) {
    std::string str;
    str.reserve(nLength);
    AppendEscaped(str, reinterpret_cast<const uint8_t*>(pch), nLength, true);
    return str;
}

std::string CTextForm::Quoted(const char* pch, size_t nLength, size_t nMaxShown) {
    size_t nShown = nLength;
    if (nLength > nMaxShown) {
        // A cut inside a character would show its first bytes as escapes.
        nShown = nMaxShown;
        for (int i = 0; i < 3 && nShown > 0 && (static_cast<uint8_t>(pch[nShown]) & 0xC0) == 0x80;
             ++i) {
            --nShown;
        }
        if ((static_cast<uint8_t>(pch[nShown]) & 0xC0) == 0x80) nShown = nMaxShown;
    }
    std::string str = "'";
    AppendEscaped(str, reinterpret_cast<const uint8_t*>(pch), nShown, true);
    str += nShown < nLength ? "'..." : "'";
    return str;
}

std::string CTextForm::OneLine(const std::string& strLine) {
    std::string str;
    str.reserve(strLine.size());
    AppendEscaped(str, reinterpret_cast<const uint8_t*>(strLine.data()), strLine.size(), false);
    return str;
}

std::string CTextForm::FileFault(const CFileException& e) {
    // The layer puts the path in quotes as it is; the rule's form takes its place.
    const CString& strPath = e.m_strFileName;
    std::string strWhat = e.what();
    std::string strRaw = "'" + std::string(strPath.GetString(), strPath.GetLength()) + "': ";
    size_t nAt = strWhat.find(strRaw);
    if (nAt == std::string::npos) return OneLine(strWhat);
    return OneLine(strWhat.substr(0, nAt)) +
           Quoted(strPath.GetString(), strPath.GetLength(), SIZE_MAX) + ": " +
           OneLine(strWhat.substr(nAt + strRaw.size()));
}

std::string CTextForm::Hex(const uint8_t* pb, size_t nLength) {
    std::string str;
    str.reserve(2 * nLength);
    for (size_t i = 0; i < nLength; ++i) AppendHexByte(str, pb[i]);
    return str;
}

bool CTextForm::IsUtf8(const char* pch, size_t nLength) {
    const uint8_t* pb = reinterpret_cast<const uint8_t*>(pch);
    for (size_t i = 0; i < nLength;) {
        size_t n = CUtf8Text::SequenceLength(pb + i, nLength - i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

size_t CTextForm::Width(const std::string& str) {
    const uint8_t* pb = reinterpret_cast<const uint8_t*>(str.data());
    size_t nColumns = 0;
    for (size_t i = 0; i < str.size();) {
        uint32_t nCode = 0;
        size_t n = CUtf8Text::Decode(pb + i, str.size() - i, &nCode);
        if (n == 0) {
            n = 1;
            nCode = 0xFFFD;  // what a terminal would show for it
        }
        nColumns += IsZeroWidth(nCode) ? 0 : IsWide(nCode) ? 2 : 1;
        i += n;
    }
    return nColumns;
}

std::string CTextForm::StoreFileFault(const CStoreFileError& e) {
    return Escaped(e.GetPath()) + ": " + OneLine(e.GetFault());
}
