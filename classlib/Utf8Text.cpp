/*
 * Decodes one UTF-8 character and returns the bytes it took, or 0 for a sequence that is cut
 * short, malformed, overlong, a surrogate or above 0x10FFFF. The first byte is read unchecked, so
 * nLeft must be at least 1.
 */
#include "sorvel/Utf8Text.h"

size_t CUtf8Text::Decode(const uint8_t* pb, size_t nLeft, uint32_t* pnCode) noexcept {
    const uint8_t b = pb[0];
    size_t n;
    uint32_t nMin, nCode;
    if (b < 0x80) {
        *pnCode = b;
        return 1;
    }
    if ((b & 0xE0) == 0xC0) {
        n = 2, nMin = 0x80, nCode = b & 0x1Fu;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, nMin = 0x800, nCode = b & 0x0Fu;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, nMin = 0x10000, nCode = b & 0x07u;
    } else {
        return 0;
    }
    if (n > nLeft) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((pb[i] & 0xC0) != 0x80) return 0;
        // The bytes C3 A9 start with 3 and give (3 << 6) | 0x29, which is 0xE9.
        nCode = (nCode << 6) | (pb[i] & 0x3Fu);
    }
    // nMin turns away overlong forms: C0 80 decodes to 0, below 0x80.
    if (nCode < nMin || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF)) return 0;
    *pnCode = nCode;
    return n;
}
