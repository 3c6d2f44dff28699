// CModuleLibrary: a module loaded with dlopen, the way a host loads sorvel.so (with
// LoadLibrary on Windows, through CTestPlatform).
//
// The module is loaded with RTLD_NOW | RTLD_LOCAL when the object is made and unloaded
// (dlclose, FreeLibrary) when it is closed or destroyed. Every failure of the loader is raised as
// std::runtime_error with the loader's words and the module's path.
#ifndef SORVEL_TESTS_MODULE_MODULELIBRARY_H
#define SORVEL_TESTS_MODULE_MODULELIBRARY_H

#include <string>

#include "sorvel/sorvel.h"

class CModuleLibrary {
public:
    explicit CModuleLibrary(std::string strPath);
    // Unloads the module if it is still loaded; errors are swallowed here.
    ~CModuleLibrary();

    CModuleLibrary(const CModuleLibrary&) = delete;
    CModuleLibrary& operator=(const CModuleLibrary&) = delete;

    // The module's LoadApp. REQUIRES: IsOpen().
    SorvelLoadAppFunc GetLoadApp() const;
    // The address of a symbol the module exports, or null when it exports none by that
    // name. REQUIRES: IsOpen().
    void* FindSymbol(const char* pszName) const noexcept;
    // Unloads the module (dlclose). REQUIRES: IsOpen().
    void Close();

    bool IsOpen() const noexcept { return m_hModule != nullptr; }
    const std::string& GetPath() const noexcept { return m_strPath; }

    // True while the object at strPath is mapped into the process, by anyone.
    static bool IsLoaded(const std::string& strPath);

private:
    std::string m_strPath;  // as given to dlopen
    void* m_hModule;        // the loader's handle; null once closed
};

#endif  // SORVEL_TESTS_MODULE_MODULELIBRARY_H
