/* The interfaces between the sorvel module and its hosts, spelled in C.
 *
 * The same binary contract as sorvel.h, for hosts that are not written in C++. Every
 * object that crosses the module boundary is a struct whose one member, lpVtbl, points
 * to its table of operations; the table's entries are the interface's slots in slot
 * order, each a function that takes the object itself as its first argument and the
 * value types of sorvel.h, a C++ reference becoming a pointer. A C host calls
 *     pStore->lpVtbl->WriteDWordA(pStore, 7);
 * and makes its own application object and registry by pointing such structs at
 * tables of its own functions, each declared SORVEL_SLOTCALL (below) as the entries are. As in
 * sorvel.h, tables only ever grow at the end.
 *
 * The C spellings end in C (OVSorvelC for OVSorvel) so that a C++ translation unit can
 * hold both; an object is the same whichever spelling reaches it, and a pointer of one
 * spelling may be converted to the other. QueryInterface hands out OVUnknownC
 * pointers: convert the one for OVID_SORVELFAC to OVSorvelFacC, as C++ hosts do.
 *
 * Slots 9 and 11 take objects of the class-library layer, CArchive and CString, which
 * are C++ classes and opaque here. sorvel/archive_c.h makes and destroys them for C
 * hosts, and its SorvelArchiveSerialize calls slot 9 so that archive faults come back
 * as error codes and messages. A C++ exception cannot be caught in C: a fault raised
 * by a slot that a C host calls itself (slot 9 on an archive whose data or file fails,
 * or a slot that runs out of memory where it reports no result) ends the process.
 *
 * A REQUIRES: line says what the caller must see to; the slots do not check it. A null
 * pointer that a slot goes on to use crashes the process, and a pointer to an object
 * that was destroyed is a use after free. Every slot REQUIRES that pThis is a live
 * object of its interface.
 *
 * Lifetimes. A store lives from CreateStore until it is given to DestroyStore, which
 * destroys it with its streams, or until the module is unloaded (at the dlclose that
 * unmaps it, or at the end of the process): the factory then destroys every store not
 * given back, and then itself. From then on every pointer to such a store, or to the
 * factory, is dangling: calling a slot on it, or passing it to one, is a use after
 * free. The class-library layer's archives and strings (sorvel/archive_c.h) hold no
 * pointer to a store and live on.
 *
 * Compiles as C11 and as C++; C++ translation units take the identifiers, CArchive and
 * CString from sorvel.h. */
#ifndef SORVEL_SORVEL_C_H
#define SORVEL_SORVEL_C_H

#ifdef __cplusplus
#include <cstdint>

#include "sorvel/sorvel.h"
#else
#include <stdint.h>

/* Interface identifiers, as in sorvel.h. */
enum {
    OVID_REGISTRY = 102,  /* the host's OVRegistry */
    OVID_SORVELFAC = 345, /* the module's OVSorvelFac */
    OVID_SORVEL = 346     /* a store, OVSorvel */
};

/* The class-library layer's archive and string. */
typedef struct CArchive CArchive;
typedef struct CString CString;

/* The module's one export, looked up by this name. */
#define SORVEL_LOADAPP_SYMBOL "LoadApp"
#endif

/* The calling convention of every slot: the one C++ compilers give member functions.
 * On 32-bit Windows that is thiscall (the object in ECX, as Microsoft's compiler passes
 * it), which GCC and clang offer C as an attribute; everywhere else it is C's own.
 * Microsoft's C compiler has no thiscall function pointers. */
#if defined(_WIN32) && defined(__i386__) && (defined(__GNUC__) || defined(__clang__))
#define SORVEL_SLOTCALL __attribute__((thiscall))
#elif defined(_M_IX86) && defined(__cplusplus)
#define SORVEL_SLOTCALL __thiscall
#elif defined(_M_IX86)
#error "a C host for 32-bit Windows needs GCC or clang, for the thiscall slots"
#else
#define SORVEL_SLOTCALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OVUnknownC OVUnknownC;
typedef struct OVSorvelC OVSorvelC;
typedef struct OVSorvelFacC OVSorvelFacC;
typedef struct OVRegistryC OVRegistryC;

/* The base of every object that crosses the module boundary. */
typedef struct OVUnknownCVtbl {
    /* Slot 0: this object for its own interface identifier, null for every other. */
    OVUnknownC*(SORVEL_SLOTCALL* QueryInterface)(OVUnknownC* pThis, int32_t nId);
    /* Slot 1: always 1; nothing is counted. */
    int32_t(SORVEL_SLOTCALL* AddRef)(OVUnknownC* pThis);
} OVUnknownCVtbl;

struct OVUnknownC {
    const OVUnknownCVtbl* lpVtbl;
};

/* A store: named, versioned byte streams, one of them current. Reads and writes work
 * on the current stream at its cursor; values are stored as their bare little-endian
 * image. Without a current stream every read and write does nothing. Results as in
 * sorvel.h; a slot that returns the store returns pThis, for chaining. */
typedef struct OVSorvelCVtbl {
    OVUnknownC*(SORVEL_SLOTCALL* QueryInterface)(OVSorvelC* pThis, int32_t nId); /* 0 */
    int32_t(SORVEL_SLOTCALL* AddRef)(OVSorvelC* pThis);                          /* 1 */
    /* 2 to 4 REQUIRE: pszName is not null. */
    /* 2: 1 when the named stream exists and is now current with its cursor at 0; 0
     * when it does not, and the store then has no current stream. */
    int32_t(SORVEL_SLOTCALL* SelectStream)(OVSorvelC* pThis, const char* pszName);
    /* 3: makes the named stream current, creating it when missing. 0, or -1 when
     * memory ran out. */
    int32_t(SORVEL_SLOTCALL* CreateStream)(OVSorvelC* pThis, const char* pszName);
    /* 4: 0 when the named stream was destroyed, -1 when there is none. */
    int32_t(SORVEL_SLOTCALL* RemoveStream)(OVSorvelC* pThis, const char* pszName);
    int32_t(SORVEL_SLOTCALL* RemoveAllStreams)(OVSorvelC* pThis);          /* 5: always 0 */
    int32_t(SORVEL_SLOTCALL* Reserved)(OVSorvelC* pThis, uint32_t nValue); /* 6: always 0 */
    int32_t(SORVEL_SLOTCALL* GetStreamVersion)(OVSorvelC* pThis); /* 7: -1 without a stream */
    /* 8: the previous version, or -1 without a current stream or for a lower one. */
    int32_t(SORVEL_SLOTCALL* SetStreamVersion)(OVSorvelC* pThis, int32_t nVersion);
    /* 9: saves into or loads from the archive, as its mode says; 1, or 0 when loading
     * ran out of memory. Faults of the archive are raised: C hosts call
     * SorvelArchiveSerialize (sorvel/archive_c.h) instead.
     * REQUIRES: pArchive is not null. */
    int32_t(SORVEL_SLOTCALL* Serialize)(OVSorvelC* pThis, CArchive* pArchive);
    /* 10, 21 and 32: the other store may be null or not of this module (a host's own,
     * say); then nothing changes. REQUIRES: pDest and pSource are null or point at live
     * objects. */
    OVSorvelC*(SORVEL_SLOTCALL* CopyTo)(OVSorvelC* pThis, OVSorvelC* pDest); /* 10 */
    /* 11 to 18: reads at the cursor. A text read needs a buffer large enough.
     * REQUIRES: the destination is not null. */
    OVSorvelC*(SORVEL_SLOTCALL* ReadString)(OVSorvelC* pThis, CString* pString);
    OVSorvelC*(SORVEL_SLOTCALL* ReadText)(OVSorvelC* pThis, char* pszText);
    OVSorvelC*(SORVEL_SLOTCALL* ReadQWord)(OVSorvelC* pThis, uint64_t* pValue);
    OVSorvelC*(SORVEL_SLOTCALL* ReadDWordA)(OVSorvelC* pThis, uint32_t* pValue);
    OVSorvelC*(SORVEL_SLOTCALL* ReadDWordB)(OVSorvelC* pThis, int32_t* pValue);
    OVSorvelC*(SORVEL_SLOTCALL* ReadDWordC)(OVSorvelC* pThis, uint32_t* pValue);
    OVSorvelC*(SORVEL_SLOTCALL* ReadWord)(OVSorvelC* pThis, uint16_t* pValue);
    OVSorvelC*(SORVEL_SLOTCALL* ReadByte)(OVSorvelC* pThis, uint8_t* pValue);
    /* 19: nCount, or 0 without a current stream.
     * REQUIRES: pBuf holds nCount bytes; it may be null when nCount is 0. */
    int32_t(SORVEL_SLOTCALL* ReadBytes)(OVSorvelC* pThis, void* pBuf, uint32_t nCount);
    /* 20: reads a counted text and ends it with a 0 byte; its length, or 0 without a
     * current stream. The buffer must hold the length plus one.
     * REQUIRES: pszText is not null. */
    int32_t(SORVEL_SLOTCALL* ReadCounted)(OVSorvelC* pThis, char* pszText);
    OVSorvelC*(SORVEL_SLOTCALL* MergeFrom)(OVSorvelC* pThis, OVSorvelC* pSource); /* 21 */
    /* 22 to 29: writes at the cursor; the buffer grows as needed. WriteString takes a
     * null text for the empty one. WriteText REQUIRES: pszText is not null. */
    OVSorvelC*(SORVEL_SLOTCALL* WriteString)(OVSorvelC* pThis, const char* pszText);
    OVSorvelC*(SORVEL_SLOTCALL* WriteText)(OVSorvelC* pThis, const char* pszText);
    OVSorvelC*(SORVEL_SLOTCALL* WriteQWord)(OVSorvelC* pThis, uint64_t nValue);
    OVSorvelC*(SORVEL_SLOTCALL* WriteDWordA)(OVSorvelC* pThis, uint32_t nValue);
    OVSorvelC*(SORVEL_SLOTCALL* WriteDWordB)(OVSorvelC* pThis, int32_t nValue);
    OVSorvelC*(SORVEL_SLOTCALL* WriteDWordC)(OVSorvelC* pThis, uint32_t nValue);
    OVSorvelC*(SORVEL_SLOTCALL* WriteWord)(OVSorvelC* pThis, uint16_t nValue);
    OVSorvelC*(SORVEL_SLOTCALL* WriteByte)(OVSorvelC* pThis, uint8_t nValue);
    /* 30: nCount, or 0 without a current stream.
     * REQUIRES: pBuf holds nCount bytes; it may be null when nCount is 0. */
    int32_t(SORVEL_SLOTCALL* WriteBytes)(OVSorvelC* pThis, const void* pBuf, uint32_t nCount);
    /* 31: writes a counted text; its length, or 0 without a current stream.
     * REQUIRES: pszText is not null. */
    int32_t(SORVEL_SLOTCALL* WriteCounted)(OVSorvelC* pThis, const char* pszText);
    OVSorvelC*(SORVEL_SLOTCALL* Assign)(OVSorvelC* pThis, OVSorvelC* pSource); /* 32 */
    int32_t(SORVEL_SLOTCALL* IsModified)(OVSorvelC* pThis);                    /* 33: 0 or 1 */
} OVSorvelCVtbl;

struct OVSorvelC {
    const OVSorvelCVtbl* lpVtbl;
};

/* The growth rule, which decides every buffer's capacity; hosts that keep sizes
 * themselves compute them with it, and the module's streams grow by it. A stream that
 * CreateStream makes holds SORVEL_NEW_STREAM_CAPACITY cleared bytes, and a loaded one
 * exactly its record's. A write of nCount bytes at nPosition in a buffer of nCapacity
 * that leaves no room after it (nCount >= nCapacity - nPosition: one that exactly fills
 * the free room grows the buffer too) grows it to SorvelGrownCapacity: twice the
 * capacity when that leaves room enough, else exactly enough. A capacity beyond 32 bits
 * drops the write. Each typed and text write (slots 22 to 30) is one write of its image;
 * WriteCounted is two, the length and then the characters. */
#define SORVEL_NEW_STREAM_CAPACITY 64u
static inline uint64_t SorvelGrownCapacity(uint32_t nCapacity, uint32_t nPosition,
                                           uint32_t nCount) {
    uint64_t nWide = nCapacity;
    uint64_t nDouble = 2 * nWide;
    return nCount < nDouble - nPosition ? nDouble : nWide + nCount;
}
/* The module's store factory. */
typedef struct OVSorvelFacCVtbl {
    OVUnknownC*(SORVEL_SLOTCALL* QueryInterface)(OVSorvelFacC* pThis, int32_t nId); /* 0 */
    int32_t(SORVEL_SLOTCALL* AddRef)(OVSorvelFacC* pThis);                          /* 1 */
    /* 2: a new, empty store, or null when memory ran out. */
    OVSorvelC*(SORVEL_SLOTCALL* CreateStore)(OVSorvelFacC* pThis);
    /* 3: destroys a store that this factory made, with its streams: 1. 0 when the
     * factory holds no such store, and nothing happens: pStore is compared, not
     * followed. So a store given back twice gives 0 the second time, unless a later
     * CreateStore made a new store at the same address, which is then destroyed in its
     * place. A null pStore destroys nothing; its result says only whether some store
     * was given back before. */
    int32_t(SORVEL_SLOTCALL* DestroyStore)(OVSorvelFacC* pThis, OVSorvelC* pStore);
} OVSorvelFacCVtbl;

struct OVSorvelFacC {
    const OVSorvelFacCVtbl* lpVtbl;
};

/* The host's registry, which the host's application object gives for OVID_REGISTRY. */
typedef struct OVRegistryCVtbl {
    OVUnknownC*(SORVEL_SLOTCALL* QueryInterface)(OVRegistryC* pThis, int32_t nId); /* 0 */
    int32_t(SORVEL_SLOTCALL* AddRef)(OVRegistryC* pThis);                          /* 1 */
    /* 2: keeps pObject under nId. The module ignores the result. */
    int32_t(SORVEL_SLOTCALL* Register)(OVRegistryC* pThis, int32_t nId, OVUnknownC* pObject);
} OVRegistryCVtbl;

struct OVRegistryC {
    const OVRegistryCVtbl* lpVtbl;
};

/* The type of the module's LoadApp: registers the factory with the registry that
 * pApp gives for OVID_REGISTRY. 1, or -1 when pApp is null or has no registry. */
typedef int32_t (*SorvelLoadAppFuncC)(OVUnknownC* pApp);

#ifdef __cplusplus
}
#endif

#endif /* SORVEL_SORVEL_C_H */
