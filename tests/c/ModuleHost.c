/*
 * Brings a module up in stages, each needing the one before: open, symbol lookup, LoadApp,
 * registry lookup, factory query. A stage that fails once the library is open calls
 * ModuleHostUnload itself, so a caller that gets 0 has nothing to unload. After a 1, the caller
 * owes that call.
 */
#include "tests/c/ModuleHost.h"

#include <stdio.h>
#include <string.h>

#include "tests/support/PlatformC.h"

int ModuleHostOpen(CModuleHost* pHost, const char* pszPath) {
    void* pSymbol;
    char szError[1024];
    /* This overwrites an earlier handle without closing it, so a loaded host must go through
       ModuleHostUnload first. */
    memset(pHost, 0, sizeof *pHost);
    HostRegistryInit(&pHost->m_registry);
    HostAppInit(&pHost->m_app, &pHost->m_registry);
    if (!SorvelTestOpenLibrary(pszPath, &pHost->m_hModule, szError, sizeof szError)) {
        fprintf(stderr, "cannot load %s: %s\n", pszPath, szError);
        return 0;
    }
    pSymbol = SorvelTestFindSymbol(pHost->m_hModule, SORVEL_LOADAPP_SYMBOL);
    if (pSymbol == NULL) {
        fprintf(stderr, "%s has no %s\n", pszPath, SORVEL_LOADAPP_SYMBOL);
        ModuleHostUnload(pHost);
        return 0;
    }
    /* POSIX lets an object pointer from dlsym hold a function's address. */
    memcpy(&pHost->m_pfnLoadApp, &pSymbol, sizeof pHost->m_pfnLoadApp);
    return 1;
}

int ModuleHostLoad(CModuleHost* pHost, const char* pszPath) {
    OVUnknownC* pObject;
    if (!ModuleHostOpen(pHost, pszPath)) return 0;
    /* Just 1 counts as success: a return of 2 or -1 also unloads the module. */
    if (pHost->m_pfnLoadApp(&pHost->m_app.m_base) != 1) {
        fprintf(stderr, "LoadApp of %s failed\n", pszPath);
        ModuleHostUnload(pHost);
        return 0;
    }
    pObject = HostRegistryFind(&pHost->m_registry, OVID_SORVELFAC);
    if (pObject == NULL) {
        fprintf(stderr, "%s registered no factory\n", pszPath);
        ModuleHostUnload(pHost);
        return 0;
    }
    /* The object registered under OVID_SORVELFAC is the factory, as its own
     * QueryInterface confirms. */
    pHost->m_pFactory = (OVSorvelFacC*)pObject->lpVtbl->QueryInterface(pObject, OVID_SORVELFAC);
    if (pHost->m_pFactory == NULL) {
        fprintf(stderr, "the object %s registered is not a factory\n", pszPath);
        ModuleHostUnload(pHost);
        return 0;
    }
    return 1;
}

void ModuleHostUnload(CModuleHost* pHost) {
    /* A second call skips the close, as the first nulls the handle. m_registry is not cleared
       here, so don't use its entries afterwards. */
    if (pHost->m_hModule != NULL) SorvelTestCloseLibrary(pHost->m_hModule);
    pHost->m_hModule = NULL;
    pHost->m_pfnLoadApp = NULL;
    pHost->m_pFactory = NULL;
}
