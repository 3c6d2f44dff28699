/* CModuleHost: a C host with the module loaded and its factory in hand.
 *
 * ModuleHostLoad loads the module with dlopen, looks up LoadApp, calls it with the
 * host's application object, whose registry keeps what the module registers, and
 * takes the factory registered under OVID_SORVELFAC. ModuleHostUnload unloads the
 * module: the factory and every store it made are gone afterwards. The host must not
 * move while the module is loaded: the application object points into it. */
#ifndef SORVEL_TESTS_C_MODULEHOST_H
#define SORVEL_TESTS_C_MODULEHOST_H

#include "sorvel/sorvel_c.h"
#include "tests/c/HostAppC.h"
#include "tests/c/HostRegistryC.h"

typedef struct CModuleHost {
    void* m_hModule;                 /* the loader's handle; null when not loaded */
    SorvelLoadAppFuncC m_pfnLoadApp; /* the module's LoadApp */
    CHostRegistryC m_registry;       /* what LoadApp registered */
    CHostAppC m_app;                 /* handed to LoadApp, answers with m_registry */
    OVSorvelFacC* m_pFactory;        /* the module's factory, valid while loaded */
} CModuleHost;

/* Loads the module at pszPath without calling LoadApp. 1, or 0 with the loader's
 * words printed. */
int ModuleHostOpen(CModuleHost* pHost, const char* pszPath);
/* ModuleHostOpen, then LoadApp, then the factory. 1, or 0 with the reason printed. */
int ModuleHostLoad(CModuleHost* pHost, const char* pszPath);
void ModuleHostUnload(CModuleHost* pHost);

#endif /* SORVEL_TESTS_C_MODULEHOST_H */
