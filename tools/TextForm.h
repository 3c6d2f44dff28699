// CTextForm: how the program shows stream names and bytes in its lines of output.
//
// Names may hold any byte. Quoted() keeps a name on one line and tells it apart from
// the words around it: bytes below 0x20, 0x7F, the backslash and the quote are escaped
// as \xHH, every other byte (UTF-8 included) is shown as it is. Json() gives a JSON
// string: valid UTF-8 passes, control characters are escaped, and a byte that is not
// part of valid UTF-8 becomes U+FFFD (machine readers that need the exact bytes take
// Hex()).
#ifndef SORVEL_TOOLS_TEXTFORM_H
#define SORVEL_TOOLS_TEXTFORM_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "sorvel/String.h"

class CTextForm {
public:
    CTextForm() = delete;

    // The hex digits by value, lower case, for every hex form the program prints.
    static constexpr char kHexDigits[] = "0123456789abcdef";

    // 'name', escaped as above; names longer than nMaxShown bytes are cut with "...".
    static std::string Quoted(const char* pch, size_t nLength, size_t nMaxShown = 200);
    static std::string Quoted(const CString& str) {
        return Quoted(str.GetString(), str.GetLength());
    }
    static std::string Quoted(const std::string& str) { return Quoted(str.data(), str.size()); }
    // The name escaped as Quoted() does, without quotes and without cutting.
    static std::string Escaped(const char* pch, size_t nLength);
    // "name" as a JSON string.
    static std::string Json(const char* pch, size_t nLength);
    // Lower-case hex digits, two per byte, nothing between them.
    static std::string Hex(const uint8_t* pb, size_t nLength);
    // The text with each byte below 0x20 and 0x7F written as \xHH, so that words that
    // quote a name as it is (the layer's faults do) stay on one line.
    static std::string OneLine(const char* psz);
};

#endif  // SORVEL_TOOLS_TEXTFORM_H
