/* _sorvel.Store: one store of the module, and what the extension knows of its state.
 * PySorvel.h says what is tracked and why. */
#include <stddef.h>
#include <string.h>

#include "python/ext/PySorvel.h"

/* Stream objects of this type (or the Python layer's subclass) are handed out. */
static PyTypeObject* s_pStreamType = &CPyStream_Type;

/* ---- Names ---- */

PyObject* PySorvelName(PyObject* pName) {
    PyObject* pBytes;
    if (PyUnicode_Check(pName)) {
        pBytes = PyUnicode_AsEncodedString(pName, "utf-8", "surrogateescape");
    } else if (PyBytes_Check(pName)) {
        pBytes = Py_NewRef(pName);
    } else if (PyObject_CheckBuffer(pName)) {
        pBytes = PyBytes_FromObject(pName);
    } else {
        PyErr_Format(PyExc_TypeError, "a stream name is str or bytes, not %.100s",
                     Py_TYPE(pName)->tp_name);
        return NULL;
    }
    if (pBytes == NULL) return NULL;
    if (memchr(PyBytes_AS_STRING(pBytes), 0, (size_t)PyBytes_GET_SIZE(pBytes)) != NULL) {
        Py_DECREF(pBytes);
        PyErr_SetString(PyExc_ValueError,
                        "a stream name cannot hold a 0 byte: the slots take names as texts "
                        "that end at the first 0 byte");
        return NULL;
    }
    return pBytes;
}

static int SameBytes(PyObject* pA, PyObject* pB) {
    return pA == pB || (PyBytes_GET_SIZE(pA) == PyBytes_GET_SIZE(pB) &&
                        memcmp(PyBytes_AS_STRING(pA), PyBytes_AS_STRING(pB),
                               (size_t)PyBytes_GET_SIZE(pA)) == 0);
}

/* Whether a record's name is pName as the directory compares names: as texts that end
 * at the first 0 byte. */
static int RecordIsNamed(const char* pchRecord, uint32_t nLength, PyObject* pName) {
    const char* pchEnd = memchr(pchRecord, 0, nLength);
    size_t nText = pchEnd != NULL ? (size_t)(pchEnd - pchRecord) : nLength;
    return nText == (size_t)PyBytes_GET_SIZE(pName) &&
           memcmp(pchRecord, PyBytes_AS_STRING(pName), nText) == 0;
}

/* ---- The tracked state ---- */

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

static int SizeFromImage(CPyStore* pStore, PyObject* pName, uint32_t* pnSize);

/* The size that the last reading of the image gave for pName, while it holds: 1, or 0. */
static int KnownSize(CPyStore* pStore, PyObject* pName, uint64_t* pnSize) {
    if (pStore->m_pSizes == NULL || pStore->m_nSizesAt != pStore->m_nChanges) return 0;
    PyObject* pSize = PyDict_GetItemWithError(pStore->m_pSizes, pName);
    if (pSize == NULL) {
        PyErr_Clear();
        return 0;
    }
    *pnSize = PyLong_AsUnsignedLongLong(pSize);
    return 1;
}

/* The capacity of the selected stream becomes known exactly. */
static void TakeCapacity(CPyStore* pStore, uint64_t nCapacity) {
    pStore->m_nRoom = nCapacity;
    pStore->m_bRoomExact = 1;
    if (pStore->m_nCursor > nCapacity) pStore->m_nCursor = nCapacity;
}

static void ReleaseOwner(CPyStore* pStore, int bSettle) {
    CPyStream* pOwner = pStore->m_pOwner;
    if (pOwner == NULL) return;
    if (bSettle && pStore->m_nCursor > pStore->m_nRoom && !pStore->m_bRoomExact) {
        uint64_t nCapacity;
        uint32_t nSize;
        if (KnownSize(pStore, pStore->m_pSelected, &nCapacity))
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

/* No stream is current as far as the extension knows. */
static void Forget(CPyStore* pStore) {
    PySorvelStoreRelease(pStore);
    Py_CLEAR(pStore->m_pSelected);
    pStore->m_nCursor = 0;
    pStore->m_nRoom = 0;
    pStore->m_bRoomExact = 0;
}

void PySorvelStoreUpset(CPyStore* pStore) {
    Forget(pStore);
    ++pStore->m_nEpoch;
    ++pStore->m_nChanges;
}

/* SelectStream: 1 when the stream exists and is current at 0, else 0 and none is. */
static int SelectName(CPyStore* pStore, PyObject* pName) {
    Forget(pStore);
    OVSorvelC* p = pStore->m_pStore;
    if (p->lpVtbl->SelectStream(p, PyBytes_AS_STRING(pName)) != 1) return 0;
    pStore->m_pSelected = Py_NewRef(pName);
    uint64_t nSize;
    if (KnownSize(pStore, pName, &nSize)) TakeCapacity(pStore, nSize);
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

static PyObject* RaiseGone(PyObject* pName) {
    PyObject* pText =
        PyUnicode_DecodeUTF8(PyBytes_AS_STRING(pName), PyBytes_GET_SIZE(pName), "surrogateescape");
    if (pText != NULL) {
        PyErr_SetObject(PyExc_KeyError, pText);
        Py_DECREF(pText);
    }
    return NULL;
}

int PySorvelStorePosition(CPyStore* pStore, CPyStream* pStream) {
    if (pStore->m_pOwner == pStream) return 0;
    if (PySorvelStoreCheck(pStore) < 0) return -1;
    uint64_t nWant = pStream->m_nPosition;
    PySorvelStoreRelease(pStore);
    if (pStore->m_pSelected != NULL && SameBytes(pStore->m_pSelected, pStream->m_pName) &&
        pStore->m_nCursor <= pStore->m_nRoom && pStore->m_nCursor <= nWant) {
        /* The stream is current already, its cursor exact and not past the position. */
        TakeRoom(pStore, pStream);
        PySorvelStoreSkip(pStore, nWant - pStore->m_nCursor);
    } else {
        if (!SelectName(pStore, pStream->m_pName)) {
            RaiseGone(pStream->m_pName);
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
    if (pStore->m_pSelected != NULL && SameBytes(pStore->m_pSelected, pStream->m_pName)) return 0;
    if (!SelectName(pStore, pStream->m_pName)) {
        RaiseGone(pStream->m_pName);
        return -1;
    }
    TakeRoom(pStore, pStream);
    if (pStream->m_nPosition == 0) pStore->m_pOwner = pStream;
    return 0;
}

/* ---- The image: listing, sizes, whole buffers ---- */

/* What a reading of the image is asked for. */
typedef struct CImageQuery {
    int m_bList;       /* build the list of records */
    PyObject* pList;   /* out: the records, when m_bList */
    PyObject* m_pWant; /* bytes: a stream whose size is wanted, or null */
    int m_bFound;      /* out: a record of that name was read */
    uint32_t m_nSize;  /* out: its size */
} CImageQuery;

static int Fail(SorvelArchive* pArchive, int32_t nCode) {
    PySorvelRaiseArchive(nCode, SorvelArchiveGetMessage(pArchive));
    return -1;
}

/* A save set the flag to 0; this sets it back to 1 with the current stream and its
 * cursor as they were. With a current stream, setting its version to its own value
 * marks the store modified and moves nothing. Without one, some stream is selected for
 * that and then a name that no stream has, which leaves none current; an empty store
 * gets a stream made and removed. pNames: the texts of the image's names, when there is
 * no current stream. */
static int MarkModified(CPyStore* pStore, PyObject* pNames, PyObject* pFirst) {
    OVSorvelC* p = pStore->m_pStore;
    if (pFirst == NULL) {
        p->lpVtbl->CreateStream(p, "");
        p->lpVtbl->RemoveStream(p, "");
        return p->lpVtbl->IsModified(p) ? 0 : -1;
    }
    p->lpVtbl->SelectStream(p, PyBytes_AS_STRING(pFirst));
    p->lpVtbl->SetStreamVersion(p, p->lpVtbl->GetStreamVersion(p));
    char achAbsent[64];
    for (size_t n = 1;; ++n) {
        size_t nLength = n < sizeof achAbsent ? n : sizeof achAbsent - 1;
        memset(achAbsent, 1, nLength);
        achAbsent[nLength] = '\0';
        PyObject* pCandidate = PyBytes_FromStringAndSize(achAbsent, (Py_ssize_t)nLength);
        if (pCandidate == NULL) return -1;
        int bTaken = PySet_Contains(pNames, pCandidate);
        Py_DECREF(pCandidate);
        if (bTaken < 0) return -1;
        if (!bTaken || nLength == sizeof achAbsent - 1) break;
    }
    p->lpVtbl->SelectStream(p, achAbsent);
    return p->lpVtbl->IsModified(p) ? 0 : -1;
}

/* Saves the store into a listing (the image without its streams' bytes) and reads the
 * record headers back with the layer's record reader, answering pQuery; leaves the modified flag,
 * the current stream and its cursor as they were. 0, or -1 with an exception. */
static int ReadImage(CPyStore* pStore, CImageQuery* pQuery) {
    OVSorvelC* p = pStore->m_pStore;
    SorvelArchive* pIn = NULL;
    SorvelRecordReader* pReader = NULL;
    PyObject* pNames = NULL; /* texts of the names, to find one that is absent */
    PyObject* pFirst = NULL; /* the first record's text */
    PyObject* pSizes = NULL; /* name text -> size */
    int nResult = -1;
    int32_t nCode;

    if (PySorvelStoreCheck(pStore) < 0) return -1;
    int32_t bWasModified = p->lpVtbl->IsModified(p);
    pStore->m_bBusy = 1;
    Py_BEGIN_ALLOW_THREADS
    nCode = SorvelArchiveOpenListing(p, &pIn);
    Py_END_ALLOW_THREADS
    pStore->m_bBusy = 0;
    if (nCode != SORVEL_OK) {
        /* The save may have run before the fault: the flag is set again below. */
        Fail(pIn, nCode);
        goto restore;
    }

    int bNeedNames = 0;
    if (bWasModified) {
        p->lpVtbl->SetStreamVersion(p, p->lpVtbl->GetStreamVersion(p));
        /* Still 0: there is no current stream, and MarkModified needs the names. */
        bNeedNames = !p->lpVtbl->IsModified(p);
        if (bNeedNames && (pNames = PySet_New(NULL)) == NULL) goto restore;
    }
    if (pQuery->m_bList && (pQuery->pList = PyList_New(0)) == NULL) goto restore;
    pSizes = PyDict_New();
    if (pSizes == NULL) goto restore;

    nCode = SorvelRecordReaderOpen(pIn, &pReader);
    if (nCode != SORVEL_OK) {
        Fail(pIn, nCode);
        goto restore;
    }
    for (;;) {
        SorvelRecordInfo info;
        nCode = SorvelRecordReaderNext(pReader, &info);
        if (nCode == SORVEL_END_OF_RECORDS) break;
        if (nCode != SORVEL_OK) {
            Fail(pIn, nCode);
            goto restore;
        }
        {
            /* Sizes by the name's text, as the directory compares names. */
            const char* pchEnd = memchr(info.pName, 0, info.nNameLength);
            Py_ssize_t nText = pchEnd != NULL ? pchEnd - info.pName : (Py_ssize_t)info.nNameLength;
            PyObject* pText = PyBytes_FromStringAndSize(info.pName, nText);
            PyObject* pSize = PyLong_FromUnsignedLong(info.nSize);
            int nFailed = pText == NULL || pSize == NULL ||
                          PyDict_SetItem(pSizes, pText, pSize) < 0 ||
                          (bNeedNames && PySet_Add(pNames, pText) < 0);
            Py_XDECREF(pSize);
            if (nFailed) {
                Py_XDECREF(pText);
                goto restore;
            }
            if (bNeedNames && pFirst == NULL)
                pFirst = pText;
            else
                Py_DECREF(pText);
        }
        if (pQuery->m_bList) {
            PyObject* pRecord = Py_BuildValue(
                "(y#iIKK)", info.pName, (Py_ssize_t)info.nNameLength, info.nVersion, info.nSize,
                (unsigned long long)info.nOffset, (unsigned long long)info.nDataOffset);
            if (pRecord == NULL || PyList_Append(pQuery->pList, pRecord) < 0) {
                Py_XDECREF(pRecord);
                goto restore;
            }
            Py_DECREF(pRecord);
        }
        if (pQuery->m_pWant != NULL && !pQuery->m_bFound &&
            RecordIsNamed(info.pName, info.nNameLength, pQuery->m_pWant)) {
            pQuery->m_bFound = 1;
            pQuery->m_nSize = info.nSize;
        }
    }
    nResult = 0;
    Py_XSETREF(pStore->m_pSizes, Py_NewRef(pSizes));
    pStore->m_nSizesAt = pStore->m_nChanges;

restore:
    if (bWasModified && !p->lpVtbl->IsModified(p)) {
        if (pNames == NULL) {
            /* Only reached when reading failed before the names were read. */
            PyObject *pType, *pValue, *pTrace;
            PyErr_Fetch(&pType, &pValue, &pTrace);
            p->lpVtbl->SetStreamVersion(p, p->lpVtbl->GetStreamVersion(p));
            PyErr_Restore(pType, pValue, pTrace);
        } else {
            /* No stream was current: none is as far as the extension knows, too. */
            PyObject *pType, *pValue, *pTrace;
            PyErr_Fetch(&pType, &pValue, &pTrace);
            ReleaseOwner(pStore, 0);
            Forget(pStore);
            if (MarkModified(pStore, pNames, pFirst) < 0 && pType == NULL) {
                if (!PyErr_Occurred())
                    PyErr_SetString(PySorvel_Error, "the modified flag could not be set again");
                nResult = -1;
            } else if (pType != NULL) {
                PyErr_Restore(pType, pValue, pTrace);
            }
        }
    }
    SorvelRecordReaderFree(pReader);
    SorvelArchiveFree(pIn);
    Py_XDECREF(pNames);
    Py_XDECREF(pFirst);
    Py_XDECREF(pSizes);
    if (nResult < 0) Py_CLEAR(pQuery->pList);
    return nResult;
}

PyObject* PySorvelStoreRecords(CPyStore* pStore) {
    CImageQuery query = {1, NULL, NULL, 0, 0};
    if (ReadImage(pStore, &query) < 0) return NULL;
    return query.pList;
}

/* The capacity of pName's stream from the image; remembered as exact where it applies. */
static int SizeFromImage(CPyStore* pStore, PyObject* pName, uint32_t* pnSize) {
    CImageQuery query = {0, NULL, pName, 0, 0};
    if (ReadImage(pStore, &query) < 0) return -1;
    if (!query.m_bFound) {
        RaiseGone(pName);
        return -1;
    }
    *pnSize = query.m_nSize;
    if (pStore->m_pSelected != NULL && SameBytes(pStore->m_pSelected, pName))
        TakeCapacity(pStore, query.m_nSize);
    return 0;
}

int PySorvelStoreCapacity(CPyStore* pStore, uint64_t* pnCapacity) {
    if (!pStore->m_bRoomExact && KnownSize(pStore, pStore->m_pSelected, pnCapacity))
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
int PySorvelStreamKnownSize(CPyStream* pStream, uint64_t* pnSize) {
    CPyStore* pStore = pStream->m_pStore;
    if (pStore->m_pSelected != NULL && SameBytes(pStore->m_pSelected, pStream->m_pName)) {
        if (pStore->m_bRoomExact) {
            *pnSize = pStore->m_nRoom;
            return 1;
        }
    } else if (pStream->m_bRoomExact && pStream->m_nEpoch == pStore->m_nEpoch &&
               pStream->m_nChanges == pStore->m_nChanges) {
        *pnSize = pStream->m_nRoom;
        return 1;
    }
    return KnownSize(pStore, pStream->m_pName, pnSize);
}

/* The size of pStream's stream. */
int PySorvelStreamSize(CPyStream* pStream, uint64_t* pnSize) {
    CPyStore* pStore = pStream->m_pStore;
    if (PySorvelStoreCheck(pStore) < 0) return -1;
    if (PySorvelStreamKnownSize(pStream, pnSize)) return 0;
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

/* Selects pStream's stream, of the known size nSize, for reading it whole from 0; the
 * object keeps its position and is no longer the owner. 0, or -1 when it is gone. */
int PySorvelStoreSelectWhole(CPyStore* pStore, CPyStream* pStream, uint64_t nSize) {
    PySorvelStoreRelease(pStore);
    if (!SelectName(pStore, pStream->m_pName)) {
        RaiseGone(pStream->m_pName);
        return -1;
    }
    TakeCapacity(pStore, nSize);
    return 0;
}

/* ---- The type ---- */

static void GiveBack(CPyStore* self) {
    ReleaseOwner(self, 0);
    Forget(self);
    Py_CLEAR(self->m_pSizes);
    if (self->m_pStore != NULL) {
        CPyModule* pModule = self->m_pModule;
        if (pModule->m_pFactory->lpVtbl->DestroyStore(pModule->m_pFactory, self->m_pStore) == 1)
            --pModule->m_nLiveStores;
        self->m_pStore = NULL;
    }
    Py_CLEAR(self->m_pModule);
}

static PyObject* Store_new(PyTypeObject* pType, PyObject* pArgs, PyObject* pKwargs) {
    static char* apszKeywords[] = {"module", NULL};
    PyObject* pModuleArg;
    if (!PyArg_ParseTupleAndKeywords(pArgs, pKwargs, "O!:Store", apszKeywords, &CPyModule_Type,
                                     &pModuleArg))
        return NULL;
    CPyModule* pModule = (CPyModule*)pModuleArg;
    if (pModule->m_pFactory == NULL) {
        PyErr_SetString(PySorvel_Error, "the module was not loaded");
        return NULL;
    }
    CPyStore* self = (CPyStore*)pType->tp_alloc(pType, 0);
    if (self == NULL) return NULL;
    self->m_pStore = pModule->m_pFactory->lpVtbl->CreateStore(pModule->m_pFactory);
    if (self->m_pStore == NULL) {
        Py_DECREF(self);
        PyErr_SetString(PyExc_MemoryError, "the module has no memory for a store");
        return NULL;
    }
    self->m_pModule = (CPyModule*)Py_NewRef(pModuleArg);
    ++pModule->m_nLiveStores;
    ++pModule->m_nMade;
    return (PyObject*)self;
}

static void Store_dealloc(CPyStore* self) {
    if (self->m_pWeakrefs != NULL) PyObject_ClearWeakRefs((PyObject*)self);
    GiveBack(self);
    Py_TYPE(self)->tp_free((PyObject*)self);
}

static PyObject* Store_close(CPyStore* self, PyObject* pUnused) {
    (void)pUnused;
    if (self->m_bBusy) return PySorvelStoreCheck(self), NULL;
    GiveBack(self);
    Py_RETURN_NONE;
}

static PyObject* Store_select(CPyStore* self, PyObject* pNameArg) {
    if (PySorvelStoreCheck(self) < 0) return NULL;
    PyObject* pName = PySorvelName(pNameArg);
    if (pName == NULL) return NULL;
    if (!SelectName(self, pName)) {
        Py_DECREF(pName);
        PyErr_SetObject(PyExc_KeyError, pNameArg);
        return NULL;
    }
    CPyStream* pStream = PySorvelStreamNew(s_pStreamType, self, pName);
    Py_DECREF(pName);
    if (pStream == NULL) return NULL;
    self->m_pOwner = pStream;
    return (PyObject*)pStream;
}

static PyObject* Store_create(CPyStore* self, PyObject* pNameArg) {
    if (PySorvelStoreCheck(self) < 0) return NULL;
    PyObject* pName = PySorvelName(pNameArg);
    if (pName == NULL) return NULL;
    Forget(self);
    ++self->m_nChanges;
    if (self->m_pStore->lpVtbl->CreateStream(self->m_pStore, PyBytes_AS_STRING(pName)) != 0) {
        Py_DECREF(pName);
        return PyErr_NoMemory();
    }
    self->m_pSelected = Py_NewRef(pName);
    CPyStream* pStream = PySorvelStreamNew(s_pStreamType, self, pName);
    Py_DECREF(pName);
    if (pStream == NULL) return NULL;
    self->m_pOwner = pStream;
    return (PyObject*)pStream;
}

static PyObject* Store_remove(CPyStore* self, PyObject* pNameArg) {
    if (PySorvelStoreCheck(self) < 0) return NULL;
    PyObject* pName = PySorvelName(pNameArg);
    if (pName == NULL) return NULL;
    int bCurrent = self->m_pSelected != NULL && SameBytes(self->m_pSelected, pName);
    /* Positions are made exact while the stream is still there. */
    PySorvelStoreRelease(self);
    int32_t nResult =
        self->m_pStore->lpVtbl->RemoveStream(self->m_pStore, PyBytes_AS_STRING(pName));
    Py_DECREF(pName);
    if (nResult != 0) {
        PyErr_SetObject(PyExc_KeyError, pNameArg);
        return NULL;
    }
    /* The current stream stays current unless it is the one removed. */
    if (bCurrent) Forget(self);
    ++self->m_nEpoch;
    ++self->m_nChanges;
    Py_RETURN_NONE;
}

static PyObject* Store_clear(CPyStore* self, PyObject* pUnused) {
    (void)pUnused;
    if (PySorvelStoreCheck(self) < 0) return NULL;
    PySorvelStoreUpset(self);
    self->m_pStore->lpVtbl->RemoveAllStreams(self->m_pStore);
    Py_RETURN_NONE;
}

static PyObject* Store_has(CPyStore* self, PyObject* pNameArg) {
    if (PySorvelStoreCheck(self) < 0) return NULL;
    PyObject* pName = PySorvelName(pNameArg);
    if (pName == NULL) return NULL;
    int bFound = (self->m_pSelected != NULL && SameBytes(self->m_pSelected, pName)) ||
                 SelectName(self, pName);
    Py_DECREF(pName);
    return PyBool_FromLong(bFound);
}

static PyObject* Store_records(CPyStore* self, PyObject* pUnused) {
    (void)pUnused;
    return PySorvelStoreRecords(self);
}

/* Both stores open, of one copy of the module (which alone makes them work together). */
static CPyStore* Partner(CPyStore* self, PyObject* pOther) {
    if (!PyObject_TypeCheck(pOther, &CPyStore_Type)) {
        PyErr_Format(PyExc_TypeError, "expected a sorvel.Store, not %.100s",
                     Py_TYPE(pOther)->tp_name);
        return NULL;
    }
    CPyStore* pStore = (CPyStore*)pOther;
    if (PySorvelStoreCheck(self) < 0 || PySorvelStoreCheck(pStore) < 0) return NULL;
    if (self->m_pStore->lpVtbl != pStore->m_pStore->lpVtbl) {
        PyErr_SetString(PyExc_ValueError,
                        "the stores come from different copies of the module, between which "
                        "streams do not move");
        return NULL;
    }
    return pStore;
}

static PyObject* Store_merge_from(CPyStore* self, PyObject* pOther) {
    CPyStore* pSource = Partner(self, pOther);
    if (pSource == NULL) return NULL;
    PySorvelStoreUpset(self);
    PySorvelStoreUpset(pSource);
    self->m_pStore->lpVtbl->MergeFrom(self->m_pStore, pSource->m_pStore);
    Py_RETURN_NONE;
}

static PyObject* Store_copy_to(CPyStore* self, PyObject* pOther) {
    CPyStore* pDest = Partner(self, pOther);
    if (pDest == NULL) return NULL;
    PySorvelStoreUpset(self);
    PySorvelStoreUpset(pDest);
    self->m_pStore->lpVtbl->CopyTo(self->m_pStore, pDest->m_pStore);
    Py_RETURN_NONE;
}

static PyObject* Store_assign(CPyStore* self, PyObject* pOther) {
    CPyStore* pSource = Partner(self, pOther);
    if (pSource == NULL) return NULL;
    PySorvelStoreUpset(self);
    PySorvelStoreUpset(pSource);
    self->m_pStore->lpVtbl->Assign(self->m_pStore, pSource->m_pStore);
    Py_RETURN_NONE;
}

/* Runs slot 9 on the archive with the GIL let go, then closes the archive. */
static int32_t SerializeAndClose(CPyStore* self, SorvelArchive* pArchive) {
    int32_t nCode;
    self->m_bBusy = 1;
    Py_BEGIN_ALLOW_THREADS
    nCode = SorvelArchiveSerialize(pArchive, self->m_pStore);
    if (nCode == SORVEL_OK) nCode = SorvelArchiveClose(pArchive);
    Py_END_ALLOW_THREADS
    self->m_bBusy = 0;
    return nCode;
}

static PyObject* Store_to_bytes(CPyStore* self, PyObject* pUnused) {
    (void)pUnused;
    if (PySorvelStoreCheck(self) < 0) return NULL;
    SorvelArchive* pArchive;
    int32_t nCode = SorvelArchiveOpenMemory(&pArchive);
    if (nCode == SORVEL_OK) nCode = SerializeAndClose(self, pArchive);
    PyObject* pResult = NULL;
    if (nCode == SORVEL_OK) {
        uint64_t nLength = 0;
        const uint8_t* pBytes = SorvelArchiveGetBytes(pArchive, &nLength);
        pResult = pBytes != NULL
                      ? PyBytes_FromStringAndSize((const char*)pBytes, (Py_ssize_t)nLength)
                      : PySorvelRaiseArchive(SorvelArchiveGetError(pArchive),
                                             SorvelArchiveGetMessage(pArchive));
    } else {
        PySorvelRaiseArchive(nCode, SorvelArchiveGetMessage(pArchive));
    }
    SorvelArchiveFree(pArchive);
    return pResult;
}

/* Loads the archive into the store: the image merges into what the store holds. */
static PyObject* LoadFrom(CPyStore* self, SorvelArchive* pArchive, int32_t nCode) {
    if (nCode == SORVEL_OK) {
        PySorvelStoreUpset(self);
        nCode = SerializeAndClose(self, pArchive);
    }
    PyObject* pResult = nCode == SORVEL_OK
                            ? Py_NewRef(Py_None)
                            : PySorvelRaiseArchive(nCode, SorvelArchiveGetMessage(pArchive));
    SorvelArchiveFree(pArchive);
    return pResult;
}

static PyObject* Store_load_bytes(CPyStore* self, PyObject* pData) {
    if (PySorvelStoreCheck(self) < 0) return NULL;
    Py_buffer view;
    if (PyObject_GetBuffer(pData, &view, PyBUF_SIMPLE) < 0) return NULL;
    SorvelArchive* pArchive;
    int32_t nCode;
    Py_BEGIN_ALLOW_THREADS
    nCode = SorvelArchiveOpenBytes(view.buf, (uint64_t)view.len, &pArchive);
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&view);
    return LoadFrom(self, pArchive, nCode);
}

static PyObject* Store_get_modified(CPyStore* self, void* pClosure) {
    (void)pClosure;
    if (PySorvelStoreCheck(self) < 0) return NULL;
    return PyBool_FromLong(self->m_pStore->lpVtbl->IsModified(self->m_pStore));
}

static PyObject* Store_get_closed(CPyStore* self, void* pClosure) {
    (void)pClosure;
    return PyBool_FromLong(self->m_pStore == NULL);
}

static PyObject* Store_get_module(CPyStore* self, void* pClosure) {
    (void)pClosure;
    if (self->m_pModule == NULL) Py_RETURN_NONE;
    return Py_NewRef((PyObject*)self->m_pModule);
}

static PyObject* SetStreamType(PyObject* pUnused, PyObject* pType) {
    (void)pUnused;
    if (!PyType_Check(pType) || !PyType_IsSubtype((PyTypeObject*)pType, &CPyStream_Type)) {
        PyErr_SetString(PyExc_TypeError, "expected a subclass of _sorvel.Stream");
        return NULL;
    }
    Py_INCREF(pType);
    if (s_pStreamType != &CPyStream_Type) Py_DECREF(s_pStreamType);
    s_pStreamType = (PyTypeObject*)pType;
    Py_RETURN_NONE;
}

PyMethodDef PySorvelStreamTypeMethod = {
    "_set_stream_type", SetStreamType, METH_O,
    "Makes the stores hand out stream objects of this subclass of Stream."};

static PyMethodDef s_storeMethods[] = {
    {"close", (PyCFunction)Store_close, METH_NOARGS,
     "Gives the store back to its factory (DestroyStore). Closing twice does nothing."},
    {"select", (PyCFunction)Store_select, METH_O,
     "select(name) -> Stream: makes the stream current with its cursor at 0 (SelectStream); "
     "KeyError when there is none."},
    {"create", (PyCFunction)Store_create, METH_O,
     "create(name) -> Stream: makes the stream current, creating it when missing "
     "(CreateStream)."},
    {"remove", (PyCFunction)Store_remove, METH_O,
     "remove(name): destroys the stream (RemoveStream); KeyError when there is none."},
    {"clear", (PyCFunction)Store_clear, METH_NOARGS, "Destroys every stream (RemoveAllStreams)."},
    {"_has", (PyCFunction)Store_has, METH_O, "Whether the stream exists (selects it)."},
    {"_records", (PyCFunction)Store_records, METH_NOARGS,
     "The image's records: (name, version, size, offset, data offset) each, in file order."},
    {"merge_from", (PyCFunction)Store_merge_from, METH_O,
     "merge_from(other): carries other's streams over under the version rule (MergeFrom)."},
    {"copy_to", (PyCFunction)Store_copy_to, METH_O,
     "copy_to(other): carries this store's streams into other under the version rule (CopyTo)."},
    {"assign", (PyCFunction)Store_assign, METH_O,
     "assign(other): this store's streams become a copy of other's (Assign)."},
    {"to_bytes", (PyCFunction)Store_to_bytes, METH_NOARGS,
     "The store's image (Serialize into memory); clears the modified flag."},
    {"_load_bytes", (PyCFunction)Store_load_bytes, METH_O,
     "Merges the image in the buffer into the store."},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef s_storeGetSet[] = {
    {"modified", (getter)Store_get_modified, NULL,
     "Whether the content changed since the store was made, saved or loaded (IsModified).", NULL},
    {"closed", (getter)Store_get_closed, NULL, "Whether the store was given back.", NULL},
    {"module", (getter)Store_get_module, NULL,
     "The Module that made the store; None once it was given back.", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

PyTypeObject CPyStore_Type = {
    // clang-format off
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "sorvel._sorvel.Store",
    // clang-format on
    .tp_basicsize = sizeof(CPyStore),
    .tp_dealloc = (destructor)Store_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "Store(module): a new, empty store of the module's factory.",
    .tp_weaklistoffset = offsetof(CPyStore, m_pWeakrefs),
    .tp_methods = s_storeMethods,
    .tp_getset = s_storeGetSet,
    .tp_new = Store_new,
};
