/* CHostAppC: a C host's application object, the OVUnknownC that a host hands to
 * LoadApp.
 *
 * It answers OVID_REGISTRY with the registry it was given (null for a host without
 * one) and every other identifier with null, and counts what it is asked, so a test
 * sees what the module asked of its host. The registry is not owned. */
#ifndef SORVEL_TESTS_C_HOSTAPPC_H
#define SORVEL_TESTS_C_HOSTAPPC_H

#include "sorvel/sorvel_c.h"
#include "tests/c/HostRegistryC.h"

typedef struct CHostAppC {
    OVUnknownC m_base;           /* first: the interface */
    CHostRegistryC* m_pRegistry; /* answered for OVID_REGISTRY; may be null */
    int m_nRegistryQueries;      /* QueryInterface calls with OVID_REGISTRY */
    int m_nOtherQueries;         /* QueryInterface calls with any other identifier */
    int m_nAddRefs;              /* AddRef calls */
} CHostAppC;

void HostAppInit(CHostAppC* pApp, CHostRegistryC* pRegistry);

#endif /* SORVEL_TESTS_C_HOSTAPPC_H */
