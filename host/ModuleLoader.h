// CModuleLoader: loads the sorvel module into a host (the sorvel program, the
// benchmarks) and hands out its factory.
//
// Loading opens the shared object (dlopen, LoadLibraryW: CLoadedLibrary), looks up LoadApp, calls
// it with the loader's own application object and registry, and takes the store factory that the
// module registered under OVID_SORVELFAC. Every way this can go wrong (no file there,
// not a shared object, no LoadApp, no factory registered) raises CHostError naming
// the module's path; nothing of a wrong module is called beyond LoadApp.
//
// The loader owns the module's handle and unloads it when destroyed, which destroys
// every store still alive in the module: give stores back (CStoreHandle) first.
#ifndef SORVEL_HOST_MODULELOADER_H
#define SORVEL_HOST_MODULELOADER_H

#include <string>

#include "host/HostApp.h"
#include "host/HostRegistry.h"
#include "host/LoadedLibrary.h"
#include "host/StoreHandle.h"
#include "sorvel/sorvel.h"

class CModuleLoader {
public:
    // The environment variable that names the module when no option does.
    static constexpr const char* kModuleVariable = "SORVEL_MODULE";
    // Where the module lies relative to the folder of the running program (installed,
    // the program is PREFIX/bin/sorvel and the module PREFIX/lib/sorvel/sorvel.so).
    static constexpr const char* kModuleBesideProgram = CLoadedLibrary::kBesideProgram;

    // The module's path: strOption when it is not empty, else the environment variable,
    // else kModuleBesideProgram from the running program's folder. Raises CHostError
    // when the program's own path cannot be found.
    static std::string FindModule(const std::string& strOption);

    // Loads the module at strPath and takes its factory. Raises CHostError.
    explicit CModuleLoader(const std::string& strPath);
    ~CModuleLoader();
    CModuleLoader(const CModuleLoader&) = delete;
    CModuleLoader& operator=(const CModuleLoader&) = delete;

    OVSorvelFac& GetFactory() const noexcept { return *m_pFactory; }
    const std::string& GetPath() const noexcept { return m_strPath; }
    // A new, empty store of the module. Raises CHostError when the module has no memory.
    CStoreHandle CreateStore() const;

private:
    std::string m_strPath;     // the module's path, for errors
    CHostRegistry m_registry;  // what LoadApp registers the factory with
    CHostApp m_app;            // the object LoadApp is given
    CLoadedLibrary m_library;  // the module, unloaded before the objects above go
    OVSorvelFac* m_pFactory;   // the module's factory, not owned
};

#endif  // SORVEL_HOST_MODULELOADER_H
