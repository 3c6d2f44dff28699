/*
 * Offers CEscapedText::Write() to C hosts, and stops the build if the C header's flag or growth
 * limit differs from the C++ one.
 */
#include "sorvel/text_c.h"

#include "sorvel/EscapedText.h"

static_assert(SORVEL_ESCAPE_QUOTE_CHARS == CEscapedText::kQuoteChars,
              "text_c.h's flag is EscapedText.h's");
static_assert(SORVEL_ESCAPE_MAX_GROWTH == CEscapedText::kMaxGrowth,
              "text_c.h's growth is EscapedText.h's");

size_t SorvelEscapeText(const char* pch, size_t nLength, int nFlags, char* pchOut) {
    return CEscapedText::Write(pch, nLength, static_cast<unsigned>(nFlags), pchOut);
}
