// CUtf8Text: the one decoder of UTF-8 of every host: where valid sequences begin and end
// and the code points they carry, for escaping names on a terminal (CEscapedText) and for
// the forms of text the hosts read and write (JSON, Graphviz labels), which take UTF-8
// and nothing else.
//
// Valid: the shortest form of each code point, none of the surrogates U+D800 to U+DFFF,
// nothing beyond U+10FFFF.
#ifndef SORVEL_UTF8TEXT_H
#define SORVEL_UTF8TEXT_H

#include <cstddef>
#include <cstdint>

#include "sorvel/Export.h"

class SORVEL_CLASSLIB_API CUtf8Text {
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
    // Characters that reorder the text around them on a terminal that follows the
    // bidirectional algorithm: the embeddings and overrides U+202A to U+202E, the isolates
    // U+2066 to U+2069, the marks U+200E, U+200F and the Arabic letter mark U+061C. Shown
    // raw, they make a name read as another, or carry the words after it into its
    // direction.
    static bool IsBidiControl(uint32_t nCode) noexcept {
        return (nCode >= 0x202A && nCode <= 0x202E) || (nCode >= 0x2066 && nCode <= 0x2069) ||
               nCode == 0x200E || nCode == 0x200F || nCode == 0x061C;
    }
};

#endif  // SORVEL_UTF8TEXT_H
