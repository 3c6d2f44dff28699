/* How every host shows a stream's name or a file's path in a line of text, for C hosts:
 * the rule of sorvel/EscapedText.h. Bytes that could act on a terminal, split the line,
 * turn it around or are not UTF-8 become \xHH, one for each byte; with
 * SORVEL_ESCAPE_QUOTE_CHARS, the backslash and the quote too. The result is valid UTF-8.
 *
 *     char achOut[4 * sizeof achName];   (SORVEL_ESCAPE_MAX_GROWTH bytes for each byte)
 *     size_t n = SorvelEscapeText(achName, nName, SORVEL_ESCAPE_QUOTE_CHARS, achOut);
 *     printf("no stream '%.*s'\n", (int)n, achOut);
 *
 * Compiles as C11 and as C++; the function has C linkage and lives in libsorvelcl. */
#ifndef SORVEL_TEXT_C_H
#define SORVEL_TEXT_C_H

#include <stddef.h>

#include "sorvel/Export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of SorvelEscapeText. */
enum { SORVEL_ESCAPE_QUOTE_CHARS = 1 };
/* The most bytes one byte of the text can become. */
enum { SORVEL_ESCAPE_MAX_GROWTH = 4 };

/* Writes the nLength bytes at pch by the rule to pchOut, which has room for them (at
 * most SORVEL_ESCAPE_MAX_GROWTH * nLength bytes), and returns how many it wrote; with a
 * null pchOut, writes nothing and returns how many it would write. No 0 byte is added. */
SORVEL_CLASSLIB_API size_t SorvelEscapeText(const char* pch, size_t nLength, int nFlags,
                                            char* pchOut);

#ifdef __cplusplus
}
#endif

#endif /* SORVEL_TEXT_C_H */
