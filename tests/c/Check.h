/* Checks for tests written in C.
 *
 * A check that fails prints where it is, what it tested and the values it saw, counts
 * the failure, and lets the test go on, so one run shows every fault. CheckFailures()
 * is the number counted so far. */
#ifndef SORVEL_TESTS_C_CHECK_H
#define SORVEL_TESTS_C_CHECK_H

#include <stddef.h>
#include <stdint.h>

/* The condition holds. */
#define CHECK(bCondition) CheckTrue((bCondition) != 0, __FILE__, __LINE__, #bCondition)
/* Two integers are equal; both are shown when they differ. */
#define CHECK_INT(nActual, nExpected) \
    CheckInt((int64_t)(nActual), (int64_t)(nExpected), __FILE__, __LINE__, #nActual)
/* Two pointers are the same. */
#define CHECK_PTR(pActual, pExpected) \
    CheckPtr((const void*)(pActual), (const void*)(pExpected), __FILE__, __LINE__, #pActual)
/* Two texts are equal. */
#define CHECK_TEXT(pszActual, pszExpected) \
    CheckText((pszActual), (pszExpected), __FILE__, __LINE__, #pszActual)
/* Two runs of nCount bytes are equal; the first difference is shown. */
#define CHECK_BYTES(pActual, pExpected, nCount) \
    CheckBytes((pActual), (pExpected), (nCount), __FILE__, __LINE__, #pActual)
/* The text contains a part. */
#define CHECK_CONTAINS(pszText, pszPart) \
    CheckContains((pszText), (pszPart), __FILE__, __LINE__, #pszText)

int CheckTrue(int bHolds, const char* pszFile, int nLine, const char* pszWhat);
int CheckInt(int64_t nActual, int64_t nExpected, const char* pszFile, int nLine,
             const char* pszWhat);
int CheckPtr(const void* pActual, const void* pExpected, const char* pszFile, int nLine,
             const char* pszWhat);
int CheckText(const char* pszActual, const char* pszExpected, const char* pszFile, int nLine,
              const char* pszWhat);
int CheckBytes(const void* pActual, const void* pExpected, size_t nCount, const char* pszFile,
               int nLine, const char* pszWhat);
int CheckContains(const char* pszText, const char* pszPart, const char* pszFile, int nLine,
                  const char* pszWhat);

/* Names the case that the following failures belong to. */
void CheckBeginCase(const char* pszCase);
/* Names the part of the case, a row of its table, that they belong to. */
void CheckBeginPart(const char* pszPart);
int CheckFailures(void);

#endif /* SORVEL_TESTS_C_CHECK_H */
