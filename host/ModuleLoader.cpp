#include "host/ModuleLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/HostError.h"

namespace {

std::string ProgramFolder() {
    std::vector<char> achPath(4096);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", achPath.data(), achPath.size());
        if (n < 0) {
            throw CHostError(
                std::string("cannot find the program's own path to look for its module: ") +
                std::strerror(errno) + " (give the module with --module)");
        }
        if (static_cast<size_t>(n) < achPath.size()) {
            std::string strPath(achPath.data(), static_cast<size_t>(n));
            return strPath.substr(0, strPath.rfind('/') + 1);
        }
        achPath.resize(achPath.size() * 2);
    }
}

}  // namespace

std::string CModuleLoader::FindModule(const std::string& strOption) {
    if (!strOption.empty()) return strOption;
    const char* pszVariable = std::getenv(kModuleVariable);
    if (pszVariable != nullptr && *pszVariable != '\0') return pszVariable;
    return ProgramFolder() + kModuleBesideProgram;
}

CModuleLoader::CModuleLoader(const std::string& strPath)
    : m_strPath(strPath), m_app(m_registry), m_hModule(nullptr), m_pFactory(nullptr) {
    struct stat st;
    if (::stat(strPath.c_str(), &st) != 0) {
        throw CHostError("cannot load the module '" + strPath + "': " + std::strerror(errno) +
                         " (name it with --module or " + kModuleVariable + ")");
    }
    if (!S_ISREG(st.st_mode)) {
        throw CHostError("cannot load the module '" + strPath + "': it is not a file");
    }
    // A relative path without a slash would make dlopen search the library path.
    std::string strOpen = strPath.find('/') == std::string::npos ? "./" + strPath : strPath;
    m_hModule = ::dlopen(strOpen.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_hModule == nullptr) {
        const char* pszError = ::dlerror();
        throw CHostError("cannot load the module '" + strPath +
                         "': " + (pszError != nullptr ? pszError : "dlopen failed"));
    }
    try {
        ::dlerror();
        void* pSymbol = ::dlsym(m_hModule, SORVEL_LOADAPP_SYMBOL);
        if (pSymbol == nullptr) {
            throw CHostError("'" + strPath + "' is not a sorvel module: it has no " +
                             SORVEL_LOADAPP_SYMBOL);
        }
        SorvelLoadAppFunc pfnLoadApp;
        static_assert(sizeof pfnLoadApp == sizeof pSymbol,
                      "a function pointer fits a data pointer");
        std::memcpy(&pfnLoadApp, &pSymbol, sizeof pfnLoadApp);
        int32_t nResult = pfnLoadApp(&m_app);
        OVUnknown* pObject = m_registry.Lookup(OVID_SORVELFAC);
        // A factory answers its own identifier with itself; anything else is not ours.
        if (nResult != 1 || pObject == nullptr ||
            pObject->QueryInterface(OVID_SORVELFAC) != pObject) {
            throw CHostError("'" + strPath + "' is not a sorvel module: its " +
                             SORVEL_LOADAPP_SYMBOL + " registered no store factory");
        }
        m_pFactory = static_cast<OVSorvelFac*>(pObject);
    } catch (...) {
        ::dlclose(m_hModule);
        throw;
    }
}

CModuleLoader::~CModuleLoader() {
    if (m_hModule != nullptr) ::dlclose(m_hModule);
}

CStoreHandle CModuleLoader::CreateStore() const {
    OVSorvel* pStore = m_pFactory->CreateStore();
    if (pStore == nullptr)
        throw CHostError("the module '" + m_strPath + "' has no memory for a store");
    return CStoreHandle(*m_pFactory, pStore);
}
