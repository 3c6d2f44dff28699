#include "bench/BenchHost.h"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace {

std::string LoaderError(const char* pszAction, const std::string& strPath) {
    const char* pszError = dlerror();
    return std::string("cannot ") + pszAction + " module " + strPath + ": " +
           (pszError != nullptr ? pszError : "the loader gives no reason");
}

}  // namespace

CBenchHost& CBenchHost::Get() {
    static CBenchHost theHost([] {
        const char* pszPath = std::getenv("SORVEL_MODULE");
        return std::string(pszPath != nullptr && *pszPath != '\0' ? pszPath : SORVEL_MODULE_PATH);
    }());
    return theHost;
}

CBenchHost::CBenchHost(std::string strPath)
    : m_strPath(std::move(strPath)),
      m_hModule(dlopen(m_strPath.c_str(), RTLD_NOW | RTLD_LOCAL)),
      m_app(m_registry),
      m_pFactory(nullptr) {
    if (m_hModule == nullptr) throw std::runtime_error(LoaderError("load", m_strPath));
    void* pSymbol = dlsym(m_hModule, SORVEL_LOADAPP_SYMBOL);
    if (pSymbol == nullptr) {
        dlclose(m_hModule);
        throw std::runtime_error("module " + m_strPath + " exports no " SORVEL_LOADAPP_SYMBOL);
    }
    auto pLoadApp = reinterpret_cast<SorvelLoadAppFunc>(pSymbol);
    OVUnknown* pFactory = pLoadApp(&m_app) == 1 ? m_registry.Find(OVID_SORVELFAC) : nullptr;
    if (pFactory != nullptr)
        m_pFactory = static_cast<OVSorvelFac*>(pFactory->QueryInterface(OVID_SORVELFAC));
    if (m_pFactory == nullptr) {
        dlclose(m_hModule);
        throw std::runtime_error("module " + m_strPath + " registered no store factory");
    }
}

CBenchHost::~CBenchHost() {
    dlclose(m_hModule);
}

OVSorvel* CBenchHost::CreateStore() {
    OVSorvel* pStore = m_pFactory->CreateStore();
    if (pStore == nullptr) throw std::runtime_error("the store factory made no store");
    return pStore;
}

void CBenchHost::DestroyStore(OVSorvel* pStore) noexcept {
    m_pFactory->DestroyStore(pStore);
}
