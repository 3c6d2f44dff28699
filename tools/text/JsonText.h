// CJsonText: the one form of JSON text the program writes, for every --json output and
// the manifest of an export, made from values of the JSON library (nlohmann::ordered_json,
// whose objects keep their members in the order given).
//
// One line: ", " between members and items, ": " after a member's name. A string value
// holds bytes, any bytes (a stream's name), and is written by the program's rule: valid
// UTF-8 passes as it is; the quote and the backslash take a backslash; the C0 controls,
// 0x7F, the C1 controls (U+0080 to U+009F, which a terminal showing the text would
// obey) and the bidirectional controls (CUtf8Text::IsBidiControl, which would turn the
// line around) become \uhhhh; each byte that is not part of valid UTF-8 becomes \ufffd, so the
// text is JSON whatever the name. Readers that need the exact bytes take the hex member
// that stands beside each name ("name_hex").
//
// The library's own dump() writes \n for \u000a, passes the C1 controls and 0x7F raw,
// writes U+FFFD as its three bytes and one for a cut sequence of several bytes: scripts
// read the bytes of our output, so the strings are written here and the library gives
// the other scalars' text.
#ifndef SORVEL_TOOLS_TEXT_JSONTEXT_H
#define SORVEL_TOOLS_TEXT_JSONTEXT_H

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "sorvel/String.h"

class CJsonText {
public:
    CJsonText() = delete;

    // The value in the program's form, appended to str.
    static void Append(std::string& str, const nlohmann::ordered_json& value);
    static std::string Of(const nlohmann::ordered_json& value);
    // The nLength bytes at pch as a JSON string, quotes included.
    static void AppendString(std::string& str, const char* pch, size_t nLength);
    // A name's bytes as a string value (the library keeps them as they are).
    static nlohmann::ordered_json Bytes(const CString& str) {
        return std::string(str.GetString(), str.GetLength());
    }
    // A name's bytes in hex, two lower-case digits a byte: the "name_hex" beside a name.
    static nlohmann::ordered_json Hex(const CString& str);
};

#endif  // SORVEL_TOOLS_TEXT_JSONTEXT_H
