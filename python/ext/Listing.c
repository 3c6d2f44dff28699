/* Reading a store's listing. Listing.h says what it answers and what it keeps. */
#include <string.h>

#include "python/ext/Listing.h"
#include "python/ext/Names.h"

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

int PySorvelListingRead(CPyStore* pStore, CPySorvelListingQuery* pQuery) {
    OVSorvelC* p = pStore->m_pStore;
    SorvelArchive* pIn = NULL;
    SorvelRecordReader* pReader = NULL;
    PyObject* pNames = NULL; /* texts of the names, to find one that is absent */
    PyObject* pFirst = NULL; /* the first record's text */
    PyObject* pSizes = NULL; /* name text -> size */
    int nResult = -1;
    int32_t nCode;

    pQuery->m_bNoneCurrent = 0;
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
    if (pQuery->m_bList && (pQuery->m_pList = PyList_New(0)) == NULL) goto restore;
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
            if (pRecord == NULL || PyList_Append(pQuery->m_pList, pRecord) < 0) {
                Py_XDECREF(pRecord);
                goto restore;
            }
            Py_DECREF(pRecord);
        }
        if (pQuery->m_pWant != NULL && !pQuery->m_bFound &&
            PySorvelRecordIsNamed(info.pName, info.nNameLength, pQuery->m_pWant)) {
            pQuery->m_bFound = 1;
            pQuery->m_nSize = info.nSize;
        }
    }
    nResult = 0;
    Py_XSETREF(pStore->m_pSizes, Py_NewRef(pSizes));

restore:
    if (bWasModified && !p->lpVtbl->IsModified(p)) {
        if (pNames == NULL) {
            /* Only reached when reading failed before the names were read. */
            PyObject *pType, *pValue, *pTrace;
            PyErr_Fetch(&pType, &pValue, &pTrace);
            p->lpVtbl->SetStreamVersion(p, p->lpVtbl->GetStreamVersion(p));
            PyErr_Restore(pType, pValue, pTrace);
        } else {
            /* No stream was current, and none will be: the caller forgets it. */
            PyObject *pType, *pValue, *pTrace;
            PyErr_Fetch(&pType, &pValue, &pTrace);
            pQuery->m_bNoneCurrent = 1;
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
    if (nResult < 0) Py_CLEAR(pQuery->m_pList);
    return nResult;
}

/* The key of pName (bytes) in the sizes: its text, as the directory compares names. New,
 * or null. */
static PyObject* SizeKey(PyObject* pName) {
    const char* pch = PyBytes_AS_STRING(pName);
    const char* pchEnd = memchr(pch, 0, (size_t)PyBytes_GET_SIZE(pName));
    return pchEnd == NULL ? Py_NewRef(pName) : PyBytes_FromStringAndSize(pch, pchEnd - pch);
}

int PySorvelListingKnownSize(CPyStore* pStore, PyObject* pName, uint64_t* pnSize) {
    if (pStore->m_pSizes == NULL) return 0;
    PyObject* pKey = SizeKey(pName);
    PyObject* pSize = pKey != NULL ? PyDict_GetItemWithError(pStore->m_pSizes, pKey) : NULL;
    Py_XDECREF(pKey);
    if (pSize == NULL) {
        PyErr_Clear();
        return 0;
    }
    *pnSize = PyLong_AsUnsignedLongLong(pSize);
    return 1;
}

void PySorvelListingSetSize(CPyStore* pStore, PyObject* pName, uint64_t nSize) {
    if (pStore->m_pSizes == NULL) return;
    PyObject* pKey = SizeKey(pName);
    PyObject* pSize = PyLong_FromUnsignedLongLong(nSize);
    if (pKey == NULL || pSize == NULL || PyDict_SetItem(pStore->m_pSizes, pKey, pSize) < 0) {
        /* Not kept: the sizes are read again when next wanted. */
        PyErr_Clear();
        PySorvelListingForget(pStore);
    }
    Py_XDECREF(pKey);
    Py_XDECREF(pSize);
}

void PySorvelListingDropSize(CPyStore* pStore, PyObject* pName) {
    if (pStore->m_pSizes == NULL) return;
    PyObject* pKey = SizeKey(pName);
    if (pKey == NULL || PyDict_DelItem(pStore->m_pSizes, pKey) < 0) {
        PyErr_Clear();
        PySorvelListingForget(pStore);
    }
    Py_XDECREF(pKey);
}

void PySorvelListingForget(CPyStore* pStore) {
    Py_CLEAR(pStore->m_pSizes);
}
