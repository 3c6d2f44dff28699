/*
 * Implements a host application object that hands out its registry on request and counts the calls
 * it receives; HostAppInit must run before the object is used.
 */
#include "tests/c/HostApp.h"

#include <stddef.h>
#include <string.h>

static OVUnknownC* QueryInterface(OVUnknownC* pThis, int32_t nId) {
    CHostApp* pApp = (CHostApp*)pThis;
    if (nId != OVID_REGISTRY) {
        ++pApp->m_nOtherQueries;
        return NULL;
    }
    ++pApp->m_nRegistryQueries;
    return pApp->m_pRegistry != NULL ? (OVUnknownC*)&pApp->m_pRegistry->m_base : NULL;
}

static int32_t AddRef(OVUnknownC* pThis) {
    ++((CHostApp*)pThis)->m_nAddRefs;
    return 1;
}

static const OVUnknownCVtbl s_vtbl = {QueryInterface, AddRef};

void HostAppInit(CHostApp* pApp, CHostRegistry* pRegistry) {
    /* Clearing first also zeroes the counters, so the table and registry must be set afterwards. */
    memset(pApp, 0, sizeof *pApp);
    pApp->m_base.lpVtbl = &s_vtbl;
    pApp->m_pRegistry = pRegistry;
}
