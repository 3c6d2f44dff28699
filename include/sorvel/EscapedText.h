// CEscapedText: the one rule by which every host shows a stream's name or a file's path
// in a line of text, so that nothing of it reaches a terminal as a control, splits the
// line, reads as another name, or turns the words around it the other way.
//
// Names and paths may hold any byte. Written as \xHH, one for each byte: the bytes below
// 0x20 and 0x7F, the C1 controls (U+0080 to U+009F, the UTF-8 bytes c2 80 to c2 9f), the
// bidirectional controls (CUtf8Text::IsBidiControl: U+202E is e2 80 ae) and every byte
// that is not part of valid UTF-8; with kQuoteChars, the backslash and the quote too, so
// that a name between quotes can be read back exactly. All other UTF-8 passes as it is.
// The result is valid UTF-8 always.
#ifndef SORVEL_ESCAPEDTEXT_H
#define SORVEL_ESCAPEDTEXT_H

#include <cstddef>

#include "sorvel/Export.h"

class SORVEL_CLASSLIB_API CEscapedText {
public:
    CEscapedText() = delete;

    // Escape the backslash and the quote as well.
    static constexpr unsigned kQuoteChars = 1;
    // The most bytes one byte of the text can become.
    static constexpr size_t kMaxGrowth = 4;

    // Writes the nLength bytes at pch by the rule to pchOut and returns how many bytes it
    // wrote; with a null pchOut, writes nothing and returns how many it would write, so
    // that a caller can hold exactly that. REQUIRES: pchOut has room for them (at most
    // kMaxGrowth * nLength).
    static size_t Write(const char* pch, size_t nLength, unsigned nFlags, char* pchOut) noexcept;
};

#endif  // SORVEL_ESCAPEDTEXT_H
