// CModuleHost: a minimal host with the module loaded and its factory in hand.
//
// Made from the module's path, it loads the module, calls LoadApp with an application
// object whose registry records each Register, and takes the factory that LoadApp
// registered under OVID_SORVELFAC. Failures are raised as std::runtime_error. The
// stores a test makes through GetFactory() are the module's: they live until they are
// given back or the module is unloaded.
#ifndef SORVEL_TESTS_MODULE_MODULEHOST_H
#define SORVEL_TESTS_MODULE_MODULEHOST_H

#include <string>

#include "sorvel/sorvel.h"
#include "tests/module/ModuleLibrary.h"
#include "tests/module/RecordingRegistry.h"
#include "tests/module/TestApp.h"

class CModuleHost {
public:
    explicit CModuleHost(const std::string& strModulePath);

    OVSorvelFac& GetFactory() const noexcept { return *m_pFactory; }
    CRecordingRegistry& GetRegistry() noexcept { return m_registry; }
    CTestApp& GetApp() noexcept { return m_app; }
    CModuleLibrary& GetModule() noexcept { return m_module; }

    // Unloads the module; the factory and every store it made are gone afterwards.
    void Unload() { m_module.Close(); }

private:
    CModuleLibrary m_module;
    CRecordingRegistry m_registry;
    CTestApp m_app;
    OVSorvelFac* m_pFactory;  // the module's; valid while the module is loaded
};

#endif  // SORVEL_TESTS_MODULE_MODULEHOST_H
