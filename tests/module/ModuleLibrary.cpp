/*
 * Keeps one loader handle for the life of a module: the constructor gets it or throws, symbol
 * lookups go through it, and Close or the destructor gives it back. The platform calls report
 * failure by a result and a text, which are turned into exceptions here, except in the destructor.
 */
#include "tests/module/ModuleLibrary.h"

#include <stdexcept>
#include <utility>

#include "tests/support/Platform.h"

namespace {

std::string LoaderError(const char* pszAction, const std::string& strPath,
                        const std::string& strError) {
    return std::string("cannot ") + pszAction + " module " + strPath + ": " + strError;
}

void* Open(const std::string& strPath) {
    std::string strError;
    void* hModule = CTestPlatform::OpenLibrary(strPath, &strError);
    if (hModule == nullptr) throw std::runtime_error(LoaderError("load", strPath, strError));
    return hModule;
}

}  // namespace

// m_strPath is declared before m_hModule, so Open reads the path after it has been moved in.
CModuleLibrary::CModuleLibrary(std::string strPath)
    : m_strPath(std::move(strPath)), m_hModule(Open(m_strPath)) {}

CModuleLibrary::~CModuleLibrary() {
    std::string strError;
    if (m_hModule != nullptr) CTestPlatform::CloseLibrary(m_hModule, &strError);
}

SorvelLoadAppFunc CModuleLibrary::GetLoadApp() const {
    void* pSymbol = FindSymbol(SORVEL_LOADAPP_SYMBOL);
    if (pSymbol == nullptr)
        throw std::runtime_error("module " + m_strPath + " exports no " SORVEL_LOADAPP_SYMBOL);
    return reinterpret_cast<SorvelLoadAppFunc>(pSymbol);
}

void* CModuleLibrary::FindSymbol(const char* pszName) const noexcept {
    return CTestPlatform::FindSymbol(m_hModule, pszName);
}

void CModuleLibrary::Close() {
    // The handle is cleared before the unload is tried, so a Close that throws leaves nothing for
    // the destructor to unload again.
    void* hModule = std::exchange(m_hModule, nullptr);
    std::string strError;
    if (!CTestPlatform::CloseLibrary(hModule, &strError))
        throw std::runtime_error(LoaderError("unload", m_strPath, strError));
}

bool CModuleLibrary::IsLoaded(const std::string& strPath) {
    return CTestPlatform::IsLibraryLoaded(strPath);
}
