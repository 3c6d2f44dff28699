/* The package's exceptions, and the translation of an archive call's or a store file
 * call's outcome into one.
 *
 *     sorvel.Error                      every fault that the built-in open() would not raise
 *       sorvel.FormatError(ValueError)  an image holds a value that cannot be
 *         sorvel.TruncatedError         an image ends inside a field or a record
 *       sorvel.NotAStoreFileError       a device, a named pipe or a socket where a store file goes
 *       sorvel.LockedError(BlockingIOError)  the file's lock was not had within the wait
 *       sorvel.RefusedError(PermissionError) a change the file does not take, a link not followed
 *
 * FormatError and TruncatedError carry the archive's words as the program prints them
 * (str() of the exception: names escaped by its rule, after the path for a file), the
 * byte offset of the field at fault (offset, counted from the start of the image, or
 * None), the layer's result code (code), the stream's name as str and bytes (name and
 * raw_name, None when the fault is before a name was read) and the path as the user
 * gave it (filename, None for an image in memory). A file fault becomes the OSError of its
 * system error, with the path as the user gave it as filename, as open() raises it, so
 * that FileNotFoundError and its kin work; a folder is IsADirectoryError, as open()
 * says of one. The words never name a temporary file of a save: the path the user gave
 * is what the user knows. */
#include <errno.h>
#include <string.h>

#include "python/ext/Names.h"
#include "python/ext/PySorvel.h"

PyObject* PySorvel_Error = NULL;
PyObject* PySorvel_FormatError = NULL;
PyObject* PySorvel_TruncatedError = NULL;
PyObject* PySorvel_NotAStoreFileError = NULL;
PyObject* PySorvel_LockedError = NULL;
PyObject* PySorvel_RefusedError = NULL;

/* A new exception type named pszName under sorvel.Error and pOther (may be null). */
static PyObject* NewError(const char* pszName, const char* pszDoc, PyObject* pOther) {
    PyObject* pBases =
        pOther != NULL ? PyTuple_Pack(2, PySorvel_Error, pOther) : PyTuple_Pack(1, PySorvel_Error);
    if (pBases == NULL) return NULL;
    PyObject* pType = PyErr_NewExceptionWithDoc(pszName, pszDoc, pBases, NULL);
    Py_DECREF(pBases);
    return pType;
}

int PySorvelErrorsInit(PyObject* pModule) {
    PySorvel_Error = PyErr_NewExceptionWithDoc(
        "sorvel.Error",
        "A fault of a store, a stream, a store file or the module that the built-in open() "
        "would not raise.",
        NULL, NULL);
    if (PySorvel_Error == NULL) return -1;
    PySorvel_FormatError =
        NewError("sorvel.FormatError",
                 "A store image holds a value that cannot be; offset is the byte of the field at "
                 "fault.",
                 PyExc_ValueError);
    if (PySorvel_FormatError == NULL) return -1;
    PySorvel_TruncatedError = PyErr_NewExceptionWithDoc(
        "sorvel.TruncatedError",
        "A store image ends inside a field or a record; offset is the field's first byte.",
        PySorvel_FormatError, NULL);
    if (PySorvel_TruncatedError == NULL) return -1;
    PySorvel_NotAStoreFileError =
        NewError("sorvel.NotAStoreFileError",
                 "A device, a named pipe or a socket where a store file was named, refused at once "
                 "and left as it is; filename is the path.",
                 NULL);
    if (PySorvel_NotAStoreFileError == NULL) return -1;
    /* A BlockingIOError, as fcntl.flock(LOCK_NB) raises for the same lock held
     * elsewhere: the wait only puts off that answer, and with wait=0 it is that call's. */
    PySorvel_LockedError =
        NewError("sorvel.LockedError",
                 "Another program or process held the store file's lock for longer than the wait.",
                 PyExc_BlockingIOError);
    if (PySorvel_LockedError == NULL) return -1;
    PySorvel_RefusedError =
        NewError("sorvel.RefusedError",
                 "A store file that is not changed as asked: not writable, several names (hard "
                 "links) without split_links, or reached through another user's link in a sticky "
                 "folder.",
                 PyExc_PermissionError);
    if (PySorvel_RefusedError == NULL) return -1;
    if (PyModule_AddObjectRef(pModule, "Error", PySorvel_Error) < 0 ||
        PyModule_AddObjectRef(pModule, "FormatError", PySorvel_FormatError) < 0 ||
        PyModule_AddObjectRef(pModule, "TruncatedError", PySorvel_TruncatedError) < 0 ||
        PyModule_AddObjectRef(pModule, "NotAStoreFileError", PySorvel_NotAStoreFileError) < 0 ||
        PyModule_AddObjectRef(pModule, "LockedError", PySorvel_LockedError) < 0 ||
        PyModule_AddObjectRef(pModule, "RefusedError", PySorvel_RefusedError) < 0)
        return -1;
    return 0;
}

/* The offset that the layer's words end with, " (at byte N)", or -1. */
static long long OffsetOf(const char* pszMessage) {
    const char* pszAt = NULL;
    const char* psz = pszMessage;
    while ((psz = strstr(psz, "(at byte ")) != NULL) pszAt = psz++;
    if (pszAt == NULL) return -1;
    pszAt += strlen("(at byte ");
    long long n = 0;
    int nDigits = 0;
    while (*pszAt >= '0' && *pszAt <= '9' && nDigits < 19) {
        n = n * 10 + (*pszAt++ - '0');
        ++nDigits;
    }
    return nDigits != 0 && *pszAt == ')' ? n : -1;
}

/* Raises an instance of pType made from pArgs (stolen; null when making it failed),
 * with the attributes that pszName and pValue give, when pszName is not null. */
static PyObject* RaiseMade(PyObject* pType, PyObject* pArgs, const char* pszName,
                           PyObject* pValue) {
    if (pArgs == NULL) return NULL;
    PyObject* pException = PyObject_CallObject(pType, pArgs);
    Py_DECREF(pArgs);
    if (pException == NULL) return NULL;
    if (pszName != NULL && PyObject_SetAttrString(pException, pszName, pValue) < 0) {
        Py_DECREF(pException);
        return NULL;
    }
    /* OSError(errno, ...) made the subclass of the errno: raise that. */
    PyErr_SetObject((PyObject*)Py_TYPE(pException), pException);
    Py_DECREF(pException);
    return NULL;
}

/* The layer quotes at most this many bytes of a name in its words, and "..." after them
 * when the name is longer (CArchiveException::QuoteName). */
enum { kQuotedName = 64 };

/* The value of a lower-case hex digit, or -1. */
static int HexValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

/* The name that the layer's words quote after "stream '", as bytes: its quote form
 * writes the bytes below 0x20, 0x7F, the backslash and the quote as \xHH and every other
 * byte as it is, so the bytes come back whole, the first kQuotedName of a longer name.
 * None when the words name no stream (a fault inside the count or a name). */
static PyObject* QuotedName(const char* pszFault) {
    const char* psz = strstr(pszFault, "stream '");
    if (psz == NULL) Py_RETURN_NONE;
    psz += strlen("stream '");
    size_t nMost = strlen(psz);
    char* pchName = PyMem_Malloc(nMost + 1);
    if (pchName == NULL) return PyErr_NoMemory();
    size_t nName = 0;
    int bClosed = 0;
    while (*psz != '\0') {
        if (*psz == '\'') {
            bClosed = 1;
            break;
        }
        int nHigh = psz[0] == '\\' && psz[1] == 'x' ? HexValue(psz[2]) : -1;
        int nLow = nHigh >= 0 ? HexValue(psz[3]) : -1;
        if (nLow >= 0) {
            pchName[nName++] = (char)(nHigh << 4 | nLow);
            psz += 4;
        } else {
            pchName[nName++] = *psz++;
        }
    }
    /* A cut name shows its first bytes and "...". */
    if (nName == kQuotedName + 3 && memcmp(pchName + kQuotedName, "...", 3) == 0)
        nName = kQuotedName;
    PyObject* pName =
        bClosed ? PyBytes_FromStringAndSize(pchName, (Py_ssize_t)nName) : Py_NewRef(Py_None);
    PyMem_Free(pchName);
    return pName;
}

/* Sets the attribute pszName of pObject to pValue (stolen; null when making it failed). */
static int SetStolen(PyObject* pObject, const char* pszName, PyObject* pValue) {
    if (pValue == NULL) return -1;
    int nResult = PyObject_SetAttrString(pObject, pszName, pValue);
    Py_DECREF(pValue);
    return nResult;
}

/* Raises a fault of an image, pType, from the layer's words pszFault: the words as the
 * program prints them, after the path escaped by its rule when a file (pPath, as the
 * user gave it, or null) was read, with the offset, the code, the stream's name (str
 * and bytes) and the path as attributes. */
static PyObject* RaiseFormat(PyObject* pType, int32_t nCode, const char* pszFault,
                             PyObject* pPath) {
    long long nOffset = OffsetOf(pszFault);
    /* The layer quoted the names already: the backslashes of its escapes stay. */
    PyObject* pWords = PySorvelEscaped(pszFault, strlen(pszFault), 0);
    if (pWords == NULL) return NULL;
    if (pPath != NULL) {
        PyObject* pEncoded = NULL;
        if (!PyUnicode_FSConverter(pPath, &pEncoded)) {
            Py_DECREF(pWords);
            return NULL;
        }
        PyObject* pShown =
            PySorvelEscaped(PyBytes_AS_STRING(pEncoded), (size_t)PyBytes_GET_SIZE(pEncoded), 1);
        Py_DECREF(pEncoded);
        PyObject* pWhole = pShown != NULL ? PyUnicode_FromFormat("%U: %U", pShown, pWords) : NULL;
        Py_XDECREF(pShown);
        Py_SETREF(pWords, pWhole);
        if (pWords == NULL) return NULL;
    }
    PyObject* pException = PyObject_CallFunctionObjArgs(pType, pWords, NULL);
    Py_DECREF(pWords);
    if (pException == NULL) return NULL;
    PyObject* pRawName = QuotedName(pszFault);
    PyObject* pName = pRawName == NULL || pRawName == Py_None
                          ? Py_XNewRef(pRawName)
                          : PyUnicode_DecodeUTF8(PyBytes_AS_STRING(pRawName),
                                                 PyBytes_GET_SIZE(pRawName), "surrogateescape");
    int nFailed =
        pName == NULL ||
        SetStolen(pException, "offset",
                  nOffset >= 0 ? PyLong_FromLongLong(nOffset) : Py_NewRef(Py_None)) < 0 ||
        SetStolen(pException, "code", PyLong_FromLong(nCode)) < 0 ||
        PyObject_SetAttrString(pException, "name", pName) < 0 ||
        PyObject_SetAttrString(pException, "raw_name", pRawName) < 0 ||
        PyObject_SetAttrString(pException, "filename", pPath != NULL ? pPath : Py_None) < 0;
    Py_XDECREF(pName);
    Py_XDECREF(pRawName);
    if (nFailed) {
        Py_DECREF(pException);
        return NULL;
    }
    PyErr_SetObject(pType, pException);
    Py_DECREF(pException);
    return NULL;
}

PyObject* PySorvelRaiseArchive(int32_t nCode, const char* pszMessage) {
    if (pszMessage == NULL || *pszMessage == '\0') pszMessage = SorvelErrorText(nCode);
    switch (nCode) {
        case SORVEL_ERR_END_OF_DATA:
            return RaiseFormat(PySorvel_TruncatedError, nCode, pszMessage, NULL);
        case SORVEL_ERR_BAD_FORMAT:
            return RaiseFormat(PySorvel_FormatError, nCode, pszMessage, NULL);
        case SORVEL_ERR_NO_MEMORY:
            return PyErr_NoMemory();
        default: {
            PyObject* pText = PySorvelEscaped(pszMessage, strlen(pszMessage), 0);
            if (pText != NULL) {
                PyErr_SetObject(PySorvel_Error, pText);
                Py_DECREF(pText);
            }
            return NULL;
        }
    }
}

/* An OSError of pType (OSError itself picks the subclass of the errno) for pPath, with
 * pszWords, as bytes of the file system's encoding, as its strerror. */
static PyObject* RaiseOSError(PyObject* pType, int nError, const char* pszWords, PyObject* pPath) {
    return RaiseMade(pType,
                     Py_BuildValue("(iNO)", nError, PyUnicode_DecodeFSDefault(pszWords), pPath),
                     NULL, NULL);
}

PyObject* PySorvelRaiseStoreFile(const SorvelStoreFile* pFile, int32_t nCode, PyObject* pPath,
                                 EPySorvelStep eStep) {
    if (pFile == NULL || nCode == SORVEL_ERR_NO_MEMORY) return PyErr_NoMemory();
    const char* pszMessage = SorvelStoreFileGetMessage(pFile);
    if (*pszMessage == '\0') pszMessage = SorvelErrorText(nCode);
    /* The host library's words begin with the path as it was given and ": "; the
     * fault alone follows, for the exceptions that carry the path apart. */
    PyObject* pEncoded = NULL;
    if (!PyUnicode_FSConverter(pPath, &pEncoded)) return NULL;
    size_t nPath = (size_t)PyBytes_GET_SIZE(pEncoded);
    const char* pszFault = pszMessage;
    if (strncmp(pszMessage, PyBytes_AS_STRING(pEncoded), nPath) == 0 &&
        strncmp(pszMessage + nPath, ": ", 2) == 0)
        pszFault = pszMessage + nPath + 2;
    /* The faults of an image quote the path: 'path': the data ends ... */
    else if (pszMessage[0] == '\'' &&
             strncmp(pszMessage + 1, PyBytes_AS_STRING(pEncoded), nPath) == 0 &&
             strncmp(pszMessage + 1 + nPath, "': ", 3) == 0)
        pszFault = pszMessage + nPath + 4;
    Py_DECREF(pEncoded);

    switch (nCode) {
        case SORVEL_ERR_FILE: {
            int nError = SorvelStoreFileGetOsError(pFile);
            if (nError == 0) return PySorvelRaiseArchive(SORVEL_ERR_FAILED, pszMessage);
            /* The system's words, as open() gives them; a save tells what became of the
             * file, as the program does, since the host's words name the temporary file. */
            const char* pszSystem = strerror(nError);
            if (eStep != PYSORVEL_STEP_SAVE_OVER && eStep != PYSORVEL_STEP_SAVE_NEW)
                return RaiseOSError(PyExc_OSError, nError, pszSystem, pPath);
            int bInPlace = strncmp(pszFault, "saved, but ", strlen("saved, but ")) == 0;
            PyObject* pWords =
                bInPlace ? PyUnicode_FromFormat(
                               "saved, but %s; the new content may not be on disk yet", pszSystem)
                         : PyUnicode_FromFormat("not saved: %s; %s", pszSystem,
                                                eStep == PYSORVEL_STEP_SAVE_OVER
                                                    ? "the file is unchanged"
                                                    : "no file was made");
            if (pWords == NULL) return NULL;
            return RaiseMade(PyExc_OSError, Py_BuildValue("(iNO)", nError, pWords, pPath), NULL,
                             NULL);
        }
        case SORVEL_ERR_NOT_STORE_FILE:
            if (strcmp(pszFault, "not a store file: it is a folder") == 0)
                return RaiseOSError(PyExc_OSError, EISDIR, pszFault, pPath);
            return RaiseMade(PySorvel_NotAStoreFileError,
                             Py_BuildValue("(N)", PyUnicode_DecodeFSDefault(pszMessage)),
                             "filename", pPath);
        case SORVEL_ERR_LINK:
        case SORVEL_ERR_REFUSED:
            /* EACCES: the system's own answer to another user's link in a sticky folder,
             * and what a file that may not be changed comes to. */
            return RaiseOSError(PySorvel_RefusedError, EACCES, pszFault, pPath);
        case SORVEL_ERR_BUSY:
            return RaiseOSError(PySorvel_LockedError, EWOULDBLOCK, pszFault, pPath);
        case SORVEL_ERR_END_OF_DATA:
            return RaiseFormat(PySorvel_TruncatedError, nCode, pszFault, pPath);
        case SORVEL_ERR_BAD_FORMAT:
            return RaiseFormat(PySorvel_FormatError, nCode, pszFault, pPath);
        default:
            return PySorvelRaiseArchive(nCode, pszMessage);
    }
}
