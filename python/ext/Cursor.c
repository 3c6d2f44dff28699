/* The tracked state of a store: its current stream, cursor and capacity, as Cursor.h
 * and PySorvel.h describe them. What it does not know it reads from the listing. */
#include "python/ext/Cursor.h"

#include "python/ext/Listing.h"
#include "python/ext/Names.h"

int PySorvelStoreCheck(CPyStore* pStore) {
    if (pStore->m_pStore == NULL) {
        PyErr_SetString(PyExc_ValueError, "the store was given back to its factory (closed)");
        return -1;
    }
    if (pStore->m_bBusy) {
        PyErr_SetString(PySorvel_Error, "the store is in use by another thread");
        return -1;
    }
    return 0;
}

/* The capacity of the selected stream becomes known exactly. */
static void TakeCapacity(CPyStore* pStore, uint64_t nCapacity) {
    pStore->m_nRoom = nCapacity;
    pStore->m_bRoomExact = 1;
    if (pStore->m_nCursor > nCapacity) pStore->m_nCursor = nCapacity;
}

static int SizeFromImage(CPyStore* pStore, PyObject* pName, uint32_t* pnSize);

static void ReleaseOwner(CPyStore* pStore, int bSettle) {
    CPyStream* pOwner = pStore->m_pOwner;
    if (pOwner == NULL) return;
    if (bSettle && pStore->m_nCursor > pStore->m_nRoom && !pStore->m_bRoomExact) {
        uint64_t nCapacity;
        uint32_t nSize;
        if (PySorvelListingKnownSize(pStore, pStore->m_pSelected, &nCapacity))
            TakeCapacity(pStore, nCapacity);
        else if (SizeFromImage(pStore, pStore->m_pSelected, &nSize) < 0)
            PyErr_Clear(); /* the image cannot be read: the position stays as it is */
    }
    pOwner->m_nPosition = pStore->m_nCursor;
    pOwner->m_nRoom = pStore->m_nRoom;
    pOwner->m_bRoomExact = pStore->m_bRoomExact;
    pOwner->m_nEpoch = pStore->m_nEpoch;
    pOwner->m_nChanges = pStore->m_nChanges;
    pStore->m_pOwner = NULL;
}

void PySorvelStoreRelease(CPyStore* pStore) {
    ReleaseOwner(pStore, 1);
}

void PySorvelStoreForget(CPyStore* pStore) {
    PySorvelStoreRelease(pStore);
    Py_CLEAR(pStore->m_pSelected);
    pStore->m_nCursor = 0;
    pStore->m_nRoom = 0;
    pStore->m_bRoomExact = 0;
}

void PySorvelStoreUpset(CPyStore* pStore) {
    PySorvelStoreForget(pStore);
    ++pStore->m_nEpoch;
    ++pStore->m_nChanges;
}

void PySorvelStoreDrop(CPyStore* pStore) {
    ReleaseOwner(pStore, 0);
    PySorvelStoreForget(pStore);
}

/* Reads the listing for pQuery; the tracked state says no stream is current when the
 * listing left none so. 0, or -1 with an exception. */
static int ReadListing(CPyStore* pStore, CPySorvelListingQuery* pQuery) {
    if (PySorvelStoreCheck(pStore) < 0) return -1;
    int nResult = PySorvelListingRead(pStore, pQuery);
    if (pQuery->m_bNoneCurrent) PySorvelStoreDrop(pStore);
    return nResult;
}

PyObject* PySorvelStoreRecords(CPyStore* pStore) {
    CPySorvelListingQuery query = {1, NULL, NULL, 0, 0, 0};
    if (ReadListing(pStore, &query) < 0) return NULL;
    return query.m_pList;
}

/* The capacity of pName's stream from the image; remembered as exact where it applies. */
static int SizeFromImage(CPyStore* pStore, PyObject* pName, uint32_t* pnSize) {
    CPySorvelListingQuery query = {0, NULL, pName, 0, 0, 0};
    if (ReadListing(pStore, &query) < 0) return -1;
    if (!query.m_bFound) {
        PySorvelRaiseGone(pName);
        return -1;
    }
    *pnSize = query.m_nSize;
    if (pStore->m_pSelected != NULL && PySorvelSameName(pStore->m_pSelected, pName))
        TakeCapacity(pStore, query.m_nSize);
    return 0;
}

int PySorvelStoreSelectName(CPyStore* pStore, PyObject* pName) {
    PySorvelStoreForget(pStore);
    OVSorvelC* p = pStore->m_pStore;
    if (p->lpVtbl->SelectStream(p, PyBytes_AS_STRING(pName)) != 1) return 0;
    pStore->m_pSelected = Py_NewRef(pName);
    uint64_t nSize;
    if (PySorvelListingKnownSize(pStore, pName, &nSize)) TakeCapacity(pStore, nSize);
    return 1;
}

/* What pStream remembers of its stream's capacity becomes the store's, where it holds. */
static void TakeRoom(CPyStore* pStore, CPyStream* pStream) {
    if (pStream->m_nEpoch != pStore->m_nEpoch) return;
    if (pStream->m_bRoomExact && pStream->m_nChanges == pStore->m_nChanges) {
        pStore->m_nRoom = pStream->m_nRoom;
        pStore->m_bRoomExact = 1;
    } else if (pStream->m_nRoom > pStore->m_nRoom) {
        pStore->m_nRoom = pStream->m_nRoom;
    }
}

void PySorvelStoreSkip(CPyStore* pStore, uint64_t nCount) {
    OVSorvelC* p = pStore->m_pStore;
    uint32_t nBuffer;
    void* pBuffer = PySorvelSkipBuffer(&nBuffer);
    if (pStore->m_bRoomExact) {
        /* Reads stop at the end: nothing beyond it needs reading. */
        uint64_t nLeft =
            pStore->m_nRoom > pStore->m_nCursor ? pStore->m_nRoom - pStore->m_nCursor : 0;
        if (nCount > nLeft) nCount = nLeft;
    }
    pStore->m_nCursor += nCount;
    while (nCount != 0) {
        uint32_t nPiece = nCount < nBuffer ? (uint32_t)nCount : nBuffer;
        p->lpVtbl->ReadBytes(p, pBuffer, nPiece);
        nCount -= nPiece;
    }
}

int PySorvelStorePosition(CPyStore* pStore, CPyStream* pStream) {
    if (pStore->m_pOwner == pStream) return 0;
    if (PySorvelStoreCheck(pStore) < 0) return -1;
    uint64_t nWant = pStream->m_nPosition;
    PySorvelStoreRelease(pStore);
    if (pStore->m_pSelected != NULL && PySorvelSameName(pStore->m_pSelected, pStream->m_pName) &&
        pStore->m_nCursor <= pStore->m_nRoom && pStore->m_nCursor <= nWant) {
        /* The stream is current already, its cursor exact and not past the position. */
        TakeRoom(pStore, pStream);
        PySorvelStoreSkip(pStore, nWant - pStore->m_nCursor);
    } else {
        if (!PySorvelStoreSelectName(pStore, pStream->m_pName)) {
            PySorvelRaiseGone(pStream->m_pName);
            return -1;
        }
        TakeRoom(pStore, pStream);
        PySorvelStoreSkip(pStore, nWant);
    }
    /* A skip that an exact capacity cut short leaves the cursor where it really is. */
    pStore->m_pOwner = pStream;
    return 0;
}

int PySorvelStoreSelectFor(CPyStore* pStore, CPyStream* pStream) {
    if (pStore->m_pOwner == pStream) return 0;
    if (PySorvelStoreCheck(pStore) < 0) return -1;
    if (pStore->m_pSelected != NULL && PySorvelSameName(pStore->m_pSelected, pStream->m_pName))
        return 0;
    if (!PySorvelStoreSelectName(pStore, pStream->m_pName)) {
        PySorvelRaiseGone(pStream->m_pName);
        return -1;
    }
    TakeRoom(pStore, pStream);
    if (pStream->m_nPosition == 0) pStore->m_pOwner = pStream;
    return 0;
}

int PySorvelStoreCapacity(CPyStore* pStore, uint64_t* pnCapacity) {
    if (!pStore->m_bRoomExact && PySorvelListingKnownSize(pStore, pStore->m_pSelected, pnCapacity))
        TakeCapacity(pStore, *pnCapacity);
    if (pStore->m_bRoomExact) {
        *pnCapacity = pStore->m_nRoom;
        return 0;
    }
    uint32_t nSize;
    if (SizeFromImage(pStore, pStore->m_pSelected, &nSize) < 0) return -1;
    *pnCapacity = nSize;
    return 0;
}

int PySorvelStoreSettleCursor(CPyStore* pStore) {
    if (pStore->m_nCursor <= pStore->m_nRoom) return 0;
    uint64_t nCapacity;
    return PySorvelStoreCapacity(pStore, &nCapacity);
}

/* The size of pStream's stream when it is known without reading the image: 1, or 0. */
static int StreamKnownSize(CPyStream* pStream, uint64_t* pnSize) {
    CPyStore* pStore = pStream->m_pStore;
    if (pStore->m_pSelected != NULL && PySorvelSameName(pStore->m_pSelected, pStream->m_pName)) {
        if (pStore->m_bRoomExact) {
            *pnSize = pStore->m_nRoom;
            return 1;
        }
    } else if (pStream->m_bRoomExact && pStream->m_nEpoch == pStore->m_nEpoch &&
               pStream->m_nChanges == pStore->m_nChanges) {
        *pnSize = pStream->m_nRoom;
        return 1;
    }
    return PySorvelListingKnownSize(pStore, pStream->m_pName, pnSize);
}

int PySorvelStreamSize(CPyStream* pStream, uint64_t* pnSize) {
    CPyStore* pStore = pStream->m_pStore;
    if (PySorvelStoreCheck(pStore) < 0) return -1;
    if (StreamKnownSize(pStream, pnSize)) return 0;
    uint32_t nSize;
    if (SizeFromImage(pStore, pStream->m_pName, &nSize) < 0) return -1;
    *pnSize = nSize;
    if (pStore->m_pOwner != pStream) {
        pStream->m_nRoom = nSize;
        pStream->m_bRoomExact = 1;
        pStream->m_nEpoch = pStore->m_nEpoch;
        pStream->m_nChanges = pStore->m_nChanges;
        if (pStream->m_nPosition > nSize) pStream->m_nPosition = nSize;
    }
    return 0;
}

int PySorvelStoreSelectWhole(CPyStore* pStore, CPyStream* pStream, uint64_t nSize) {
    PySorvelStoreRelease(pStore);
    if (!PySorvelStoreSelectName(pStore, pStream->m_pName)) {
        PySorvelRaiseGone(pStream->m_pName);
        return -1;
    }
    TakeCapacity(pStore, nSize);
    return 0;
}
