/* The tracked state of a store: every stream's capacity, its current stream and cursor,
 * as Cursor.h and PySorvel.h describe them. What it does not know it reads from the
 * listing, once. */
#include "python/ext/Cursor.h"

#include "python/ext/Listing.h"
#include "python/ext/Names.h"

/* Skips of at least this many bytes let the GIL go, a piece of this size at a time, and
 * look for signals between the pieces. */
#define SKIP_WITHOUT_GIL (64u << 20)

/* Gate for calls that use the store: -1 with an exception when it is closed or another thread is
   reading without the GIL. */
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

/* While a stream owns the cursor its own m_nPosition is stale; this writes the live cursor back.
   m_nCursor and m_pSelected stay, so the next stream can go on from there. */
void PySorvelStoreRelease(CPyStore* pStore) {
    CPyStream* pOwner = pStore->m_pOwner;
    if (pOwner == NULL) return;
    pOwner->m_nPosition = pStore->m_nCursor;
    pStore->m_pOwner = NULL;
}

/* Release has to run first: zeroing m_nCursor before it would save position 0 into the owner. */
void PySorvelStoreForget(CPyStore* pStore) {
    PySorvelStoreRelease(pStore);
    Py_CLEAR(pStore->m_pSelected);
    pStore->m_nCursor = 0;
    pStore->m_nRoom = 0;
}

void PySorvelStoreUpset(CPyStore* pStore) {
    PySorvelStoreForget(pStore);
    PySorvelListingForget(pStore);
}

/* Reads the listing for pQuery; the tracked state says no stream is current when the
 * listing left none so. 0, or -1 with an exception. */
static int ReadListing(CPyStore* pStore, CPySorvelListingQuery* pQuery) {
    if (PySorvelStoreCheck(pStore) < 0) return -1;
    int nResult = PySorvelListingRead(pStore, pQuery);
    if (pQuery->m_bNoneCurrent) PySorvelStoreForget(pStore);
    return nResult;
}

PyObject* PySorvelStoreRecords(CPyStore* pStore) {
    CPySorvelListingQuery query = {1, NULL, NULL, 0, 0, 0};
    if (ReadListing(pStore, &query) < 0) return NULL;
    return query.m_pList;
}

int PySorvelStoreKnowSizes(CPyStore* pStore) {
    if (pStore->m_pSizes != NULL) return 0;
    CPySorvelListingQuery query = {0, NULL, NULL, 0, 0, 0};
    return ReadListing(pStore, &query);
}

int PySorvelStoreCount(CPyStore* pStore, Py_ssize_t* pnCount) {
    if (PySorvelStoreCheck(pStore) < 0 || PySorvelStoreKnowSizes(pStore) < 0) return -1;
    *pnCount = PyDict_GET_SIZE(pStore->m_pSizes);
    return 0;
}

/* The capacity of pName's stream: 1, 0 when there is none, -1. */
static int SizeOf(CPyStore* pStore, PyObject* pName, uint64_t* pnSize) {
    if (PySorvelStoreKnowSizes(pStore) < 0) return -1;
    return PySorvelListingKnownSize(pStore, pName, pnSize);
}

int PySorvelStoreHas(CPyStore* pStore, PyObject* pName) {
    uint64_t nSize;
    if (PySorvelStoreCheck(pStore) < 0) return -1;
    return SizeOf(pStore, pName, &nSize);
}

/* Returns 0 without raising when SelectStream refuses the name; callers raise. The size is looked
   up before selecting because reading the listing can leave no stream current. Success leaves the
   cursor at 0 with no owner. */
int PySorvelStoreSelectName(CPyStore* pStore, PyObject* pName) {
    uint64_t nSize;
    int bFound = SizeOf(pStore, pName, &nSize);
    if (bFound < 0) return -1;
    PySorvelStoreForget(pStore);
    OVSorvelC* p = pStore->m_pStore;
    if (p->lpVtbl->SelectStream(p, PyBytes_AS_STRING(pName)) != 1) return 0;
    pStore->m_pSelected = Py_NewRef(pName);
    pStore->m_nRoom = nSize;
    return 1;
}

/* Moves the cursor forward by reading and discarding. Skipping 150 MiB takes two 64 MiB steps
   without the GIL and a last one of 22 MiB with it. Needs m_nCursor <= m_nRoom, or the unsigned
   difference wraps. */
int PySorvelStoreSkip(CPyStore* pStore, uint64_t nCount) {
    OVSorvelC* p = pStore->m_pStore;
    uint64_t nLeft = pStore->m_nRoom - pStore->m_nCursor;
    if (nCount > nLeft) nCount = nLeft; /* reads stop at the end: nothing beyond it is read */
    uint32_t nBuffer;
    void* pBuffer = PySorvelSkipBuffer(&nBuffer);
    while (nCount != 0) {
        uint64_t nStep = nCount < SKIP_WITHOUT_GIL ? nCount : SKIP_WITHOUT_GIL;
        int bLong = nStep == SKIP_WITHOUT_GIL;
        if (bLong) {
            /* Other threads can run Python code while the GIL is released; m_bBusy makes
               PySorvelStoreCheck turn them away. */
            pStore->m_bBusy = 1;
            Py_BEGIN_ALLOW_THREADS
            for (uint64_t n = nStep; n != 0;) {
                uint32_t nPiece = n < nBuffer ? (uint32_t)n : nBuffer;
                p->lpVtbl->ReadBytes(p, pBuffer, nPiece);
                n -= nPiece;
            }
            Py_END_ALLOW_THREADS
            pStore->m_bBusy = 0;
        } else {
            for (uint64_t n = nStep; n != 0;) {
                uint32_t nPiece = n < nBuffer ? (uint32_t)n : nBuffer;
                p->lpVtbl->ReadBytes(p, pBuffer, nPiece);
                n -= nPiece;
            }
        }
        /* Counted before the signal check, so a -1 return still leaves m_nCursor at the point
           reached. */
        pStore->m_nCursor += nStep;
        nCount -= nStep;
        if (bLong && nCount != 0 && PyErr_CheckSignals() < 0) return -1;
    }
    return 0;
}

/* Selecting the current stream again puts its cursor back to the start. An owner stays owner, so
   its position becomes 0 too. m_pSelected must not be null. */
void PySorvelStoreRewind(CPyStore* pStore) {
    OVSorvelC* p = pStore->m_pStore;
    p->lpVtbl->SelectStream(p, PyBytes_AS_STRING(pStore->m_pSelected));
    pStore->m_nCursor = 0;
}

void PySorvelStoreGrew(CPyStore* pStore, uint64_t nCapacity) {
    pStore->m_nRoom = nCapacity;
    PySorvelListingSetSize(pStore, pStore->m_pSelected, nCapacity);
}

/* Stores its new reference without releasing an old one, so no stream may be selected on entry. A
   name already listed keeps its known capacity instead of the new-stream default. */
void PySorvelStoreCreated(CPyStore* pStore, PyObject* pName) {
    uint64_t nSize = SORVEL_NEW_STREAM_CAPACITY;
    if (!PySorvelListingKnownSize(pStore, pName, &nSize))
        PySorvelListingSetSize(pStore, pName, nSize);
    pStore->m_pSelected = Py_NewRef(pName);
    pStore->m_nCursor = 0;
    pStore->m_nRoom = nSize;
}

void PySorvelStoreRemoved(CPyStore* pStore, PyObject* pName) {
    PySorvelListingDropSize(pStore, pName);
}

/* An empty dictionary means the store is known to hold no streams, so a later count needs no
   listing read. */
void PySorvelStoreCleared(CPyStore* pStore) {
    PySorvelStoreForget(pStore);
    PySorvelListingForget(pStore);
    pStore->m_pSizes = PyDict_New(); /* null (no memory): read when next wanted */
    if (pStore->m_pSizes == NULL) PyErr_Clear();
}

/* Where pStream works once its stream, of capacity nSize, is current. */
static uint64_t WorkingPosition(CPyStream* pStream, uint64_t nSize) {
    /* A saved position can lie past the end: 5000 in a stream of 1000 works at 1000, while
       m_nPosition itself stays 5000. */
    return pStream->m_nPosition < nSize ? pStream->m_nPosition : nSize;
}

/* Makes pStream the owner with the cursor at its position. Skipping only goes forward: from 100,
   position 300 costs a skip of 200, but position 50 needs a new selection and a skip of 50. */
int PySorvelStorePosition(CPyStore* pStore, CPyStream* pStream) {
    if (pStore->m_pOwner == pStream) return 0;
    if (PySorvelStoreCheck(pStore) < 0) return -1;
    PySorvelStoreRelease(pStore);
    if (pStore->m_pSelected != NULL && PySorvelSameName(pStore->m_pSelected, pStream->m_pName) &&
        pStore->m_nCursor <= WorkingPosition(pStream, pStore->m_nRoom)) {
        /* The stream is current already, its cursor not past the position. */
    } else {
        int bFound = PySorvelStoreSelectName(pStore, pStream->m_pName);
        if (bFound <= 0) {
            if (bFound == 0) PySorvelRaiseGone(pStream->m_pName);
            return -1;
        }
    }
    if (PySorvelStoreSkip(pStore, WorkingPosition(pStream, pStore->m_nRoom) - pStore->m_nCursor) <
        0) {
        PySorvelStoreForget(pStore); /* pStream is not the owner: it keeps its position */
        return -1;
    }
    pStore->m_pOwner = pStream;
    return 0;
}

int PySorvelStoreSelectFor(CPyStore* pStore, CPyStream* pStream) {
    if (pStore->m_pOwner == pStream) return 0;
    if (PySorvelStoreCheck(pStore) < 0) return -1;
    /* Another stream object of the same name may own the cursor and keeps it; only the selection
       matters here. */
    if (pStore->m_pSelected != NULL && PySorvelSameName(pStore->m_pSelected, pStream->m_pName))
        return 0;
    int bFound = PySorvelStoreSelectName(pStore, pStream->m_pName);
    if (bFound <= 0) {
        if (bFound == 0) PySorvelRaiseGone(pStream->m_pName);
        return -1;
    }
    /* Selecting left the cursor at 0, so a stream working there can own it without a skip;
       otherwise the cursor stays unowned until PySorvelStorePosition moves it. */
    if (WorkingPosition(pStream, pStore->m_nRoom) == 0) pStore->m_pOwner = pStream;
    return 0;
}

int PySorvelStreamSize(CPyStream* pStream, uint64_t* pnSize) {
    CPyStore* pStore = pStream->m_pStore;
    if (PySorvelStoreCheck(pStore) < 0) return -1;
    if (pStore->m_pOwner == pStream) {
        *pnSize = pStore->m_nRoom;
        return 0;
    }
    int bFound = SizeOf(pStore, pStream->m_pName, pnSize);
    if (bFound == 0) PySorvelRaiseGone(pStream->m_pName);
    return bFound > 0 ? 0 : -1;
}

int PySorvelStreamAt(CPyStream* pStream, uint64_t* pnAt) {
    CPyStore* pStore = pStream->m_pStore;
    /* For an owner the live cursor counts, not m_nPosition. A busy store falls through to
       PySorvelStreamSize, which raises. */
    if (pStore->m_pOwner == pStream && !pStore->m_bBusy) {
        *pnAt = pStore->m_nCursor;
        return 0;
    }
    uint64_t nSize;
    if (PySorvelStreamSize(pStream, &nSize) < 0) return -1;
    *pnAt = WorkingPosition(pStream, nSize);
    return 0;
}

/* Selects anew even when the stream is current, so reading starts at byte 0. pStream does not
   become the owner and its position is kept. */
int PySorvelStoreSelectWhole(CPyStore* pStore, CPyStream* pStream, uint64_t* pnSize) {
    if (PySorvelStoreCheck(pStore) < 0) return -1;
    int bFound = PySorvelStoreSelectName(pStore, pStream->m_pName);
    if (bFound <= 0) {
        if (bFound == 0) PySorvelRaiseGone(pStream->m_pName);
        return -1;
    }
    *pnSize = pStore->m_nRoom;
    return 0;
}
