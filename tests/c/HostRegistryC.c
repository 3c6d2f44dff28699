/*
 * Records registrations in call order and finds them again by identifier. HostRegistryInit must
 * run first, as it installs the table and zeroes the call count that both Register and
 * HostRegistryFind index by.
 */
#include "tests/c/HostRegistryC.h"

#include <stddef.h>
#include <string.h>

static OVUnknownC* SORVEL_SLOTCALL QueryInterface(OVRegistryC* pThis, int32_t nId) {
    return nId == OVID_REGISTRY ? (OVUnknownC*)pThis : NULL;
}

static int32_t SORVEL_SLOTCALL AddRef(OVRegistryC* pThis) {
    (void)pThis;
    return 1;
}

static int32_t SORVEL_SLOTCALL Register(OVRegistryC* pThis, int32_t nId, OVUnknownC* pObject) {
    CHostRegistryC* pRegistry = (CHostRegistryC*)pThis;
    /* The ninth call stores nothing but still raises m_nCalls to 9 and returns 1. */
    if (pRegistry->m_nCalls < kHostRegistryCapacity) {
        pRegistry->m_anIds[pRegistry->m_nCalls] = nId;
        pRegistry->m_apObjects[pRegistry->m_nCalls] = pObject;
    }
    ++pRegistry->m_nCalls;
    return 1;
}

static const OVRegistryCVtbl s_vtbl = {QueryInterface, AddRef, Register};

void HostRegistryInit(CHostRegistryC* pRegistry) {
    memset(pRegistry, 0, sizeof *pRegistry);
    pRegistry->m_base.lpVtbl = &s_vtbl;
}

OVUnknownC* HostRegistryFind(const CHostRegistryC* pRegistry, int32_t nId) {
    /* m_nCalls can exceed the arrays, so after 10 calls the search starts from 8, at index 7. */
    int i =
        pRegistry->m_nCalls < kHostRegistryCapacity ? pRegistry->m_nCalls : kHostRegistryCapacity;
    while (i-- > 0) {
        if (pRegistry->m_anIds[i] == nId) return pRegistry->m_apObjects[i];
    }
    return NULL;
}
