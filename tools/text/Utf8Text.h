// CUtf8Text: the program's one decoder of UTF-8: where valid sequences begin and end and
// the code points they carry, for escaping names on a terminal and for the forms of text
// the program reads and writes (JSON, Graphviz labels), which take UTF-8 and nothing else.
//
// Valid: the shortest form of each code point, none of the surrogates U+D800 to U+DFFF,
// nothing beyond U+10FFFF.
#ifndef SORVEL_TOOLS_TEXT_UTF8TEXT_H
#define SORVEL_TOOLS_TEXT_UTF8TEXT_H

#include <cstddef>
#include <cstdint>

class CUtf8Text {
public:
    CUtf8Text() = delete;

    // Bytes of the valid UTF-8 sequence at pb (nLeft bytes there, at least 1) with its
    // code point in *pnCode, or 0, leaving *pnCode as it was, when none starts there.
    static size_t Decode(const uint8_t* pb, size_t nLeft, uint32_t* pnCode) noexcept;
    // Bytes of the valid UTF-8 sequence at pb (nLeft bytes there, at least 1), or 0 when
    // none starts there.
    static size_t SequenceLength(const uint8_t* pb, size_t nLeft) noexcept {
        uint32_t nCode;
        return Decode(pb, nLeft, &nCode);
    }
};

#endif  // SORVEL_TOOLS_TEXT_UTF8TEXT_H
