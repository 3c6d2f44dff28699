/*
 * Turns raw bytes into printable text for messages, JSON and hex. The forms share one test for
 * control bytes and one hex writer; Quoted() adds quotes and a length limit to Escaped(), while
 * Json() also checks UTF-8, since its output must be valid text whatever the input.
 */
#include "tools/TextForm.h"

namespace {

// Takes an unsigned byte: as a negative char, a byte from 0x80 up would pass for one below 0x20.
bool IsControl(uint8_t b) {
    return b < 0x20 || b == 0x7F;
}

void AppendHexByte(std::string& str, uint8_t b) {
    str += CTextForm::kHexDigits[b >> 4];
    str += CTextForm::kHexDigits[b & 0xF];
}

// Length of the valid UTF-8 sequence at pb (at most nLeft bytes), or 0 when none starts
// there. Overlong forms, surrogates and values beyond U+10FFFF are not valid.
size_t Utf8SequenceLength(const uint8_t* pb, size_t nLeft) {
    // Read before nLeft is looked at, so the caller must have at least one byte left.
    uint8_t b = pb[0];
    size_t n;
    uint32_t nMin;
    uint32_t nCode;
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) {
        n = 2, nMin = 0x80, nCode = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, nMin = 0x800, nCode = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, nMin = 0x10000, nCode = b & 0x07;
    } else {
        return 0;
    }
    // Must precede the loop, which reads up to pb[n - 1].
    if (n > nLeft) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((pb[i] & 0xC0) != 0x80) return 0;
        // Each following byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        nCode = (nCode << 6) | (pb[i] & 0x3F);
    }
    // C0 80 decodes to 0, below its nMin of 0x80, and is refused as overlong; ED A0 80 gives
    // 0xD800, a surrogate.
    if (nCode < nMin || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

std::string CTextForm::Escaped(const char* pch, size_t nLength) {
    std::string str;
    str.reserve(nLength);
    for (size_t i = 0; i < nLength; ++i) {
        uint8_t b = static_cast<uint8_t>(pch[i]);
        // Escaping the backslash keeps a name that spells out \x0a distinct from one holding that
        // byte.
        if (IsControl(b) || b == '\\' || b == '\'') {
            str += "\\x";
            AppendHexByte(str, b);
        } else {
            str += static_cast<char>(b);
        }
    }
    return str;
}

std::string CTextForm::Quoted(const char* pch, size_t nLength, size_t nMaxShown) {
    // The limit counts bytes before escaping, so 200 control bytes still print as 800 characters.
    bool bCut = nLength > nMaxShown;
    std::string str = "'" + Escaped(pch, bCut ? nMaxShown : nLength);
    str += bCut ? "'..." : "'";
    return str;
}

std::string CTextForm::Json(const char* pch, size_t nLength) {
    const uint8_t* pb = reinterpret_cast<const uint8_t*>(pch);
    std::string str = "\"";
    for (size_t i = 0; i < nLength;) {
        uint8_t b = pb[i];
        if (b == '"' || b == '\\') {
            str += '\\';
            str += static_cast<char>(b);
            ++i;
        } else if (IsControl(b)) {
            str += "\\u00";
            AppendHexByte(str, b);
            ++i;
        } else {
            size_t n = Utf8SequenceLength(pb + i, nLength - i);
            if (n == 0) {
                str += "\\ufffd";
                ++i;
            } else {
                str.append(pch + i, n);
                i += n;
            }
        }
    }
    return str + "\"";
}

std::string CTextForm::Hex(const uint8_t* pb, size_t nLength) {
    std::string str;
    str.reserve(2 * nLength);
    for (size_t i = 0; i < nLength; ++i) AppendHexByte(str, pb[i]);
    return str;
}

// Backslashes stay as they are, so text escaped earlier is not escaped twice; psz must end in a 0
// byte.
std::string CTextForm::OneLine(const char* psz) {
    std::string str;
    for (; *psz != '\0'; ++psz) {
        uint8_t b = static_cast<uint8_t>(*psz);
        if (IsControl(b)) {
            str += "\\x";
            AppendHexByte(str, b);
        } else {
            str += *psz;
        }
    }
    return str;
}
