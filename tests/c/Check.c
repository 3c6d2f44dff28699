/*
 * Compares values for the tests and reports to stderr. A check that holds returns 1 silently;
 * otherwise it calls Fail, which counts the failure and starts the message, then ends the line
 * with its own values and returns 0. The case and part labels are shared state that Fail prints,
 * so they must be set before the checks they describe.
 */
#include "tests/c/Check.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

static int s_nFailures = 0;
/* Both labels are kept as pointers, not copies, so the caller's text must outlive the checks that
   follow. They start as empty text because Fail dereferences the part. */
static const char* s_pszCase = "";
static const char* s_pszPart = "";

static int Fail(const char* pszFile, int nLine) {
    ++s_nFailures;
    /* Brackets appear only around a non-empty part: case "A" with part "b" prints "in A [b]: ". */
    fprintf(stderr, "%s:%d: in %s%s%s%s: ", pszFile, nLine, s_pszCase, *s_pszPart ? " [" : "",
            s_pszPart, *s_pszPart ? "]" : "");
    return 0;
}

int CheckTrue(int bHolds, const char* pszFile, int nLine, const char* pszWhat) {
    if (bHolds) return 1;
    Fail(pszFile, nLine);
    fprintf(stderr, "%s does not hold\n", pszWhat);
    return 0;
}

int CheckInt(int64_t nActual, int64_t nExpected, const char* pszFile, int nLine,
             const char* pszWhat) {
    if (nActual == nExpected) return 1;
    Fail(pszFile, nLine);
    fprintf(stderr, "%s is %" PRId64 ", expected %" PRId64 "\n", pszWhat, nActual, nExpected);
    return 0;
}

int CheckPtr(const void* pActual, const void* pExpected, const char* pszFile, int nLine,
             const char* pszWhat) {
    if (pActual == pExpected) return 1;
    Fail(pszFile, nLine);
    fprintf(stderr, "%s is %p, expected %p\n", pszWhat, pActual, pExpected);
    return 0;
}

int CheckText(const char* pszActual, const char* pszExpected, const char* pszFile, int nLine,
              const char* pszWhat) {
    /* A null actual text counts as a failure before strcmp can read it; the expected text must not
       be null. */
    if (pszActual != NULL && strcmp(pszActual, pszExpected) == 0) return 1;
    Fail(pszFile, nLine);
    fprintf(stderr, "%s is \"%s\", expected \"%s\"\n", pszWhat,
            pszActual != NULL ? pszActual : "(null)", pszExpected);
    return 0;
}

int CheckBytes(const void* pActual, const void* pExpected, size_t nCount, const char* pszFile,
               int nLine, const char* pszWhat) {
    const uint8_t* pbActual = (const uint8_t*)pActual;
    const uint8_t* pbExpected = (const uint8_t*)pExpected;
    size_t i;
    /* A null actual pointer fails even when nCount is 0. */
    if (pbActual == NULL) {
        Fail(pszFile, nLine);
        fprintf(stderr, "%s is null\n", pszWhat);
        return 0;
    }
    for (i = 0; i < nCount; ++i) {
        if (pbActual[i] != pbExpected[i]) {
            Fail(pszFile, nLine);
            fprintf(stderr, "%s differs at byte %zu: 0x%02X, expected 0x%02X\n", pszWhat, i,
                    pbActual[i], pbExpected[i]);
            return 0;
        }
    }
    return 1;
}

int CheckContains(const char* pszText, const char* pszPart, const char* pszFile, int nLine,
                  const char* pszWhat) {
    if (pszText != NULL && strstr(pszText, pszPart) != NULL) return 1;
    Fail(pszFile, nLine);
    fprintf(stderr, "%s is \"%s\", which lacks \"%s\"\n", pszWhat,
            pszText != NULL ? pszText : "(null)", pszPart);
    return 0;
}

void CheckBeginCase(const char* pszCase) {
    s_pszCase = pszCase;
    /* Without this reset, failures here would carry the last part of the previous case. */
    s_pszPart = "";
}

void CheckBeginPart(const char* pszPart) {
    s_pszPart = pszPart;
}

int CheckFailures(void) {
    return s_nFailures;
}
