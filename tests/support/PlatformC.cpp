/*
 * Carries calls from C tests to CTestPlatform: strings go into the caller's buffers and booleans
 * become 1 or 0. Calls with a failure result turn a std::exception into 0, since C code cannot
 * catch one.
 */
#include "tests/support/PlatformC.h"

#include <cstring>
#include <exception>
#include <string>

#include "tests/support/Platform.h"

namespace {

// Cuts str to what fits beside the terminator and returns 1 only when nothing was cut: with n = 4,
// "abc" gives 1, while "abcd" leaves "abc" and gives 0.
int Copy(const std::string& str, char* psz, size_t n) {
    // With n = 0 the n - 1 below would wrap round to the largest size_t.
    if (n == 0) return 0;
    size_t nCopied = str.size() < n - 1 ? str.size() : n - 1;
    std::memcpy(psz, str.data(), nCopied);
    psz[nCopied] = '\0';
    return nCopied == str.size();
}

}  // namespace

int SorvelTestMakeTempFolder(const char* pszPrefix, char* pszPath, size_t nPath) {
    try {
        return Copy(CTestPlatform::MakeTempFolder(pszPrefix), pszPath, nPath);
    } catch (const std::exception& e) {
        Copy(e.what(), pszPath, nPath);
        return 0;
    }
}

int SorvelTestFoldersOpen(void) {
    return CTestPlatform::FoldersOpen() ? 1 : 0;
}

void SorvelTestRemoveTree(const char* pszPath) {
    CTestPlatform::RemoveTree(pszPath);
}

int SorvelTestOpenLibrary(const char* pszPath, void** phLibrary, char* pszError, size_t nError) {
    try {
        std::string strError;
        *phLibrary = CTestPlatform::OpenLibrary(pszPath, &strError);
        if (*phLibrary == nullptr) Copy(strError, pszError, nError);
        return *phLibrary != nullptr;
    } catch (const std::exception& e) {
        *phLibrary = nullptr;
        Copy(e.what(), pszError, nError);
        return 0;
    }
}

void* SorvelTestFindSymbol(void* hLibrary, const char* pszName) {
    return CTestPlatform::FindSymbol(hLibrary, pszName);
}

// The loader's words are dropped, as the C call has no buffer for them.
int SorvelTestCloseLibrary(void* hLibrary) {
    try {
        std::string strError;
        return CTestPlatform::CloseLibrary(hLibrary, &strError);
    } catch (const std::exception&) {
        return 0;
    }
}
