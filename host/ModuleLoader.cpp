/*
 * Chooses the module's path, loads the module and turns what its LoadApp registers into the
 * factory that CreateStore uses. Member order matters: the registry and application object are
 * built before the library is loaded, and outlast its unloading.
 */
#include "host/ModuleLoader.h"

#include <cstdlib>
#include <cstring>

#include "host/HostError.h"

std::string CModuleLoader::FindModule(const std::string& strOption) {
    if (!strOption.empty()) return strOption;
    const char* pszVariable = std::getenv(kModuleVariable);
    // A variable that is set but empty counts as unset, and the search goes on beside the program.
    if (pszVariable != nullptr && *pszVariable != '\0') return pszVariable;
    return CLoadedLibrary::ProgramFolder() + kModuleBesideProgram;
}

CModuleLoader::CModuleLoader(const std::string& strPath)
    : m_strPath(strPath),
      m_app(m_registry),
      m_library(strPath, std::string("name it with --module or ") + kModuleVariable),
      m_pFactory(nullptr) {
    void* pSymbol = m_library.Find(SORVEL_LOADAPP_SYMBOL);
    if (pSymbol == nullptr) {
        // A throw from this body still destroys the members already built, so the library is
        // unloaded although ~CModuleLoader does not run.
        throw CHostError("'" + strPath + "' is not a sorvel module: it has no " +
                         SORVEL_LOADAPP_SYMBOL);
    }
    SorvelLoadAppFunc pfnLoadApp;
    static_assert(sizeof pfnLoadApp == sizeof pSymbol, "a function pointer fits a data pointer");
    std::memcpy(&pfnLoadApp, &pSymbol, sizeof pfnLoadApp);
    int32_t nResult = pfnLoadApp(&m_app);
    OVUnknown* pObject = m_registry.Lookup(OVID_SORVELFAC);
    // A factory answers its own identifier with itself; anything else is not ours.
    if (nResult != 1 || pObject == nullptr || pObject->QueryInterface(OVID_SORVELFAC) != pObject) {
        throw CHostError("'" + strPath + "' is not a sorvel module: its " + SORVEL_LOADAPP_SYMBOL +
                         " registered no store factory");
    }
    // The cast itself checks nothing; it rests on the identifier test above.
    m_pFactory = static_cast<OVSorvelFac*>(pObject);
}

CModuleLoader::~CModuleLoader() = default;

CStoreHandle CModuleLoader::CreateStore() const {
    OVSorvel* pStore = m_pFactory->CreateStore();
    if (pStore == nullptr)
        throw CHostError("the module '" + m_strPath + "' has no memory for a store");
    return CStoreHandle(*m_pFactory, pStore);
}
