/* CHostRegistryC: a C host's registry, the OVRegistryC that LoadApp registers with.
 *
 * It keeps the objects it is given under their identifiers, in the order of the calls,
 * up to kHostRegistryCapacity of them, and counts every call. Its OVRegistryC comes
 * first, so the registry's address is its interface's. */
#ifndef SORVEL_TESTS_C_HOSTREGISTRYC_H
#define SORVEL_TESTS_C_HOSTREGISTRYC_H

#include "sorvel/sorvel_c.h"

enum { kHostRegistryCapacity = 8 };

typedef struct CHostRegistryC {
    OVRegistryC m_base;                             /* first: the interface */
    int m_nCalls;                                   /* Register calls, kept or not */
    int32_t m_anIds[kHostRegistryCapacity];         /* identifiers, in call order */
    OVUnknownC* m_apObjects[kHostRegistryCapacity]; /* the objects registered */
} CHostRegistryC;

void HostRegistryInit(CHostRegistryC* pRegistry);
/* The object registered last under nId, or null. */
OVUnknownC* HostRegistryFind(const CHostRegistryC* pRegistry, int32_t nId);

#endif /* SORVEL_TESTS_C_HOSTREGISTRYC_H */
