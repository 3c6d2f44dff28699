/* The calls of CTestPlatform (tests/support/Platform.h) that tests written in C make.
 * Each returns 1 on success and 0 on failure, with the reason in pszError (nError
 * bytes, always terminated) where it takes one. */
#ifndef SORVEL_TESTS_SUPPORT_PLATFORMC_H
#define SORVEL_TESTS_SUPPORT_PLATFORMC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A new folder for temporary files whose name begins with pszPrefix; its path, UTF-8
 * with '/' or the system's separators, in pszPath (nPath bytes), or the reason it
 * could not be made. */
int SorvelTestMakeTempFolder(const char* pszPrefix, char* pszPath, size_t nPath);
/* CTestPlatform::FoldersOpen(): 1 where a folder opens for reading, 0 where not. */
int SorvelTestFoldersOpen(void);
/* Removes the folder with what it holds. */
void SorvelTestRemoveTree(const char* pszPath);
/* A shared library, loaded as hosts load the module: its handle in *phLibrary. */
int SorvelTestOpenLibrary(const char* pszPath, void** phLibrary, char* pszError, size_t nError);
/* The address of an exported function, or null. */
void* SorvelTestFindSymbol(void* hLibrary, const char* pszName);
int SorvelTestCloseLibrary(void* hLibrary);

#ifdef __cplusplus
}
#endif

#endif /* SORVEL_TESTS_SUPPORT_PLATFORMC_H */
