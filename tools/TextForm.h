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
};

#endif  // SORVEL_TOOLS_TEXTFORM_H
