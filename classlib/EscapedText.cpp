/*
 * Copies text while turning malformed UTF-8, control characters and bidirectional controls into \x
 * escapes, and quotes and backslashes too on request. One loop both measures and writes, so a
 * caller can call it with a null pchOut for the size and again with a buffer of that size; no
 * terminating zero is added.
 */
#include "sorvel/EscapedText.h"

#include <cstdint>

#include "sorvel/Utf8Text.h"

size_t CEscapedText::Write(const char* pch, size_t nLength, unsigned nFlags,
                           char* pchOut) noexcept {
    static const char kHex[] = "0123456789abcdef";
    const auto* pb = reinterpret_cast<const uint8_t*>(pch);
    const bool bQuoteChars = (nFlags & kQuoteChars) != 0;
    size_t nOut = 0;
    for (size_t i = 0; i < nLength;) {
        uint32_t nCode = 0;
        size_t n = CUtf8Text::Decode(pb + i, nLength - i, &nCode);
        const bool bEscape = n == 0 || pb[i] < 0x20 || pb[i] == 0x7F ||
                             (nCode >= 0x80 && nCode <= 0x9F) || CUtf8Text::IsBidiControl(nCode) ||
                             (bQuoteChars && (pb[i] == '\\' || pb[i] == '\''));
        // A malformed byte is escaped alone and decoding resumes at the next one; without this the
        // loop would never advance.
        if (n == 0) n = 1;
        if (pchOut == nullptr) {
            // Each byte of an escaped character takes four characters: U+0085 is C2 85, so n is 2
            // and \xc2\x85 counts 8.
            nOut += bEscape ? 4 * n : n;
            i += n;
            continue;
        }
        for (size_t k = 0; k < n; ++k) {
            if (bEscape) {
                pchOut[nOut++] = '\\';
                pchOut[nOut++] = 'x';
                pchOut[nOut++] = kHex[pb[i + k] >> 4];
                pchOut[nOut++] = kHex[pb[i + k] & 0xF];
            } else {
                pchOut[nOut++] = static_cast<char>(pb[i + k]);
            }
        }
        i += n;
    }
    return nOut;
}
