#include "tests/module/ModuleLibrary.h"

#include <dlfcn.h>

#include <stdexcept>
#include <utility>

namespace {

std::string LoaderError(const char* pszAction, const std::string& strPath) {
    const char* pszError = dlerror();
    return std::string("cannot ") + pszAction + " module " + strPath + ": " +
           (pszError != nullptr ? pszError : "the loader gives no reason");
}

}  // namespace

CModuleLibrary::CModuleLibrary(std::string strPath)
    : m_strPath(std::move(strPath)), m_hModule(dlopen(m_strPath.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (m_hModule == nullptr) throw std::runtime_error(LoaderError("load", m_strPath));
}

CModuleLibrary::~CModuleLibrary() {
    if (m_hModule != nullptr) dlclose(m_hModule);
}

SorvelLoadAppFunc CModuleLibrary::GetLoadApp() const {
    void* pSymbol = FindSymbol(SORVEL_LOADAPP_SYMBOL);
    if (pSymbol == nullptr)
        throw std::runtime_error("module " + m_strPath + " exports no " SORVEL_LOADAPP_SYMBOL);
    return reinterpret_cast<SorvelLoadAppFunc>(pSymbol);
}

void* CModuleLibrary::FindSymbol(const char* pszName) const noexcept {
    return dlsym(m_hModule, pszName);
}

void CModuleLibrary::Close() {
    void* hModule = std::exchange(m_hModule, nullptr);
    if (dlclose(hModule) != 0) throw std::runtime_error(LoaderError("unload", m_strPath));
}

bool CModuleLibrary::IsLoaded(const std::string& strPath) {
    // RTLD_NOLOAD only finds an object already mapped, and counts one more reference
    // to it when it does, which is given back at once.
    void* hModule = dlopen(strPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (hModule == nullptr) return false;
    dlclose(hModule);
    return true;
}
