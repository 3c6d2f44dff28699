/* The package's exceptions, and the translation of an archive call's outcome into one.
 *
 *     sorvel.Error                    every fault of this package that is not an OSError
 *       sorvel.FormatError(ValueError) an image holds a value that cannot be
 *         sorvel.TruncatedError        an image ends inside a field or a record
 *
 * FormatError and TruncatedError carry the archive's words (str() of the exception),
 * the byte offset of the field at fault (offset, counted from the start of the image,
 * or None) and the layer's result code (code). A file fault becomes the OSError of its
 * system error, with the path as filename, as open() raises it, so that
 * FileNotFoundError and its kin work; the layer gives the error only in its words, so
 * the number is found again from them. */
#include <errno.h>
#include <string.h>

#include "python/ext/PySorvel.h"

PyObject* PySorvel_Error = NULL;
PyObject* PySorvel_FormatError = NULL;
PyObject* PySorvel_TruncatedError = NULL;

int PySorvelErrorsInit(PyObject* pModule) {
    PyObject* pBases = NULL;
    PySorvel_Error = PyErr_NewExceptionWithDoc(
        "sorvel.Error", "A fault of a store, a stream or the module that is not a file's.", NULL,
        NULL);
    if (PySorvel_Error == NULL) return -1;
    pBases = PyTuple_Pack(2, PySorvel_Error, PyExc_ValueError);
    if (pBases == NULL) return -1;
    PySorvel_FormatError = PyErr_NewExceptionWithDoc(
        "sorvel.FormatError",
        "A store image holds a value that cannot be; offset is the byte of the field at "
        "fault.",
        pBases, NULL);
    Py_DECREF(pBases);
    if (PySorvel_FormatError == NULL) return -1;
    PySorvel_TruncatedError = PyErr_NewExceptionWithDoc(
        "sorvel.TruncatedError",
        "A store image ends inside a field or a record; offset is the field's first byte.",
        PySorvel_FormatError, NULL);
    if (PySorvel_TruncatedError == NULL) return -1;
    if (PyModule_AddObjectRef(pModule, "Error", PySorvel_Error) < 0) return -1;
    if (PyModule_AddObjectRef(pModule, "FormatError", PySorvel_FormatError) < 0) return -1;
    if (PyModule_AddObjectRef(pModule, "TruncatedError", PySorvel_TruncatedError) < 0) return -1;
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

/* The system error whose words end the message ("cannot open 'x': No such file or
 * directory"), or 0. */
static int ErrnoOf(const char* pszMessage) {
    size_t nMessage = strlen(pszMessage);
    for (int nError = 1; nError < 200; ++nError) {
        const char* pszWords = strerror(nError);
        size_t nWords = strlen(pszWords);
        if (nWords + 2 <= nMessage && strcmp(pszMessage + nMessage - nWords, pszWords) == 0 &&
            memcmp(pszMessage + nMessage - nWords - 2, ": ", 2) == 0 &&
            strncmp(pszWords, "Unknown error", 13) != 0)
            return nError;
    }
    return 0;
}

static PyObject* RaiseFormat(PyObject* pType, int32_t nCode, const char* pszMessage) {
    PyObject* pException = PyObject_CallFunction(pType, "s", pszMessage);
    if (pException == NULL) return NULL;
    long long nOffset = OffsetOf(pszMessage);
    PyObject* pOffset = nOffset >= 0 ? PyLong_FromLongLong(nOffset) : Py_NewRef(Py_None);
    PyObject* pCode = PyLong_FromLong(nCode);
    if (pOffset == NULL || pCode == NULL ||
        PyObject_SetAttrString(pException, "offset", pOffset) < 0 ||
        PyObject_SetAttrString(pException, "code", pCode) < 0) {
        Py_XDECREF(pOffset);
        Py_XDECREF(pCode);
        Py_DECREF(pException);
        return NULL;
    }
    Py_DECREF(pOffset);
    Py_DECREF(pCode);
    PyErr_SetObject(pType, pException);
    Py_DECREF(pException);
    return NULL;
}

PyObject* PySorvelRaiseArchive(int32_t nCode, const char* pszMessage, PyObject* pPath) {
    if (pszMessage == NULL || *pszMessage == '\0') pszMessage = SorvelErrorText(nCode);
    switch (nCode) {
        case SORVEL_ERR_END_OF_DATA:
            return RaiseFormat(PySorvel_TruncatedError, nCode, pszMessage);
        case SORVEL_ERR_BAD_FORMAT:
            return RaiseFormat(PySorvel_FormatError, nCode, pszMessage);
        case SORVEL_ERR_NO_MEMORY:
            return PyErr_NoMemory();
        case SORVEL_ERR_FILE: {
            int nError = ErrnoOf(pszMessage);
            PyObject* pException =
                nError != 0 ? PyObject_CallFunction(PyExc_OSError, "isO", nError, strerror(nError),
                                                    pPath != NULL ? pPath : Py_None)
                            : PyObject_CallFunction(PyExc_OSError, "s", pszMessage);
            if (pException == NULL) return NULL;
            PyErr_SetObject((PyObject*)Py_TYPE(pException), pException);
            Py_DECREF(pException);
            return NULL;
        }
        default:
            PyErr_SetString(PySorvel_Error, pszMessage);
            return NULL;
    }
}
