/*
 * Implements the application object's two slots with the SORVEL_SLOTCALL convention, counting each
 * call; HostAppInit must come first, since it installs the table.
 */
#include "tests/c/HostAppC.h"

#include <stddef.h>
#include <string.h>

static OVUnknownC* SORVEL_SLOTCALL QueryInterface(OVUnknownC* pThis, int32_t nId) {
    CHostAppC* pApp = (CHostAppC*)pThis;
    if (nId != OVID_REGISTRY) {
        ++pApp->m_nOtherQueries;
        return NULL;
    }
    /* Counted before the null test, so a host without a registry still shows the query. */
    ++pApp->m_nRegistryQueries;
    return pApp->m_pRegistry != NULL ? (OVUnknownC*)&pApp->m_pRegistry->m_base : NULL;
}

static int32_t SORVEL_SLOTCALL AddRef(OVUnknownC* pThis) {
    ++((CHostAppC*)pThis)->m_nAddRefs;
    return 1;
}

static const OVUnknownCVtbl s_vtbl = {QueryInterface, AddRef};

void HostAppInit(CHostAppC* pApp, CHostRegistryC* pRegistry) {
    memset(pApp, 0, sizeof *pApp);
    pApp->m_base.lpVtbl = &s_vtbl;
    pApp->m_pRegistry = pRegistry;
}
