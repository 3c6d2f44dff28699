/*
 * Escapes a stream's name into a file name and decodes it back, both ways resting on the same
 * StandsForItself test. FileName builds the escaped form first, and only then cuts an overlong one
 * or alters one equal to the manifest's name. NameOf decodes, then runs FileName on the result and
 * compares, so a change to the escaping also changes which file names are read back.
 */
#include "tools/analysis/ExportName.h"

#include <cstdint>
#include <cstring>

#include "tools/text/TextForm.h"

namespace {

// Bytes of a cut file name before its "~" and hash.
constexpr size_t kCutAt = 200;

// strchr also finds the terminating 0, so a 0 byte has to be ruled out first. '%' and '~' must
// stay out of the set, as they mark escapes and cut names.
bool StandsForItself(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
           (b != 0 && std::strchr("-_.+,=@", b) != nullptr);
}

int HexValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

void AppendEscaped(std::string& str, unsigned char b) {
    str += '%';
    str += CTextForm::kHexDigits[b >> 4];
    str += CTextForm::kHexDigits[b & 0xF];
}

// FNV-1a over the name's bytes: enough to tell apart names whose first bytes agree.
uint64_t Hash(const char* pch, size_t nLength) {
    uint64_t nHash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < nLength; ++i) {
        nHash ^= static_cast<unsigned char>(pch[i]);
        nHash *= 0x100000001b3ull;
    }
    return nHash;
}

}  // namespace

std::string CExportName::FileName(const char* pch, size_t nLength) {
    if (nLength == 0) return "%";
    std::string str;
    size_t nCut = 0;  // bytes of str before the form that would pass kCutAt
    for (size_t i = 0; i < nLength; ++i) {
        unsigned char b = static_cast<unsigned char>(pch[i]);
        if (StandsForItself(b) && !(i == 0 && b == '.')) {
            str += static_cast<char>(b);
        } else {
            AppendEscaped(str, b);
        }
        // A form adds one or three bytes: at 199, an escape makes 202 and nCut stays 199, so no
        // escape is split.
        if (str.size() <= kCutAt) nCut = str.size();
        if (str.size() > kMaxFileName) break;
    }
    if (str.size() > kMaxFileName) {
        str.resize(nCut);
        uint64_t nHash = Hash(pch, nLength);
        str += '~';
        // Sixteen digits, highest first, so a cut name has at most 200 + 1 + 16 = 217 bytes.
        for (int nShift = 60; nShift >= 0; nShift -= 4)
            str += CTextForm::kHexDigits[(nHash >> nShift) & 0xF];
        return str;
    }
    if (str == kManifest) {
        size_t nDot = str.rfind('.');
        str.replace(nDot, 1, "%2e");
    }
    return str;
}

std::optional<std::string> CExportName::NameOf(const std::string& strFileName) {
    if (strFileName == "%") return std::string();
    std::string strName;
    for (size_t i = 0; i < strFileName.size(); ++i) {
        char ch = strFileName[i];
        if (ch == '%') {
            // Both digits must be there: "a%2" has size 3 and i + 2 is 3, so it is refused.
            if (i + 2 >= strFileName.size()) return std::nullopt;
            int nHigh = HexValue(strFileName[i + 1]), nLow = HexValue(strFileName[i + 2]);
            if (nHigh < 0 || nLow < 0) return std::nullopt;
            strName += static_cast<char>(nHigh * 16 + nLow);
            i += 2;
        } else if (StandsForItself(static_cast<unsigned char>(ch)) && !(i == 0 && ch == '.')) {
            strName += ch;
        } else {
            return std::nullopt;
        }
    }
    // Only the form FileName() gives is read back, so that one name has one file name.
    if (FileName(strName) != strFileName) return std::nullopt;
    return strName;
}
