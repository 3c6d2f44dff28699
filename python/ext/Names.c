/* Stream names: converting what the caller gives, comparing, and the error for a stream
 * that is gone. */
#include <stdint.h>
#include <string.h>

#include "python/ext/Names.h"
#include "sorvel/text_c.h"

PyObject* PySorvelName(PyObject* pName, EPySorvelNameUse eUse) {
    PyObject* pBytes;
    if (PyUnicode_Check(pName)) {
        pBytes = PyUnicode_AsEncodedString(pName, "utf-8", "surrogateescape");
    } else if (PyBytes_Check(pName)) {
        /* Each branch yields a reference of its own, so the code below can release or return
           pBytes alike. */
        pBytes = Py_NewRef(pName);
    } else if (PyObject_CheckBuffer(pName)) {
        pBytes = PyBytes_FromObject(pName);
    } else {
        PyErr_Format(PyExc_TypeError, "a stream name is str or bytes, not %.100s",
                     Py_TYPE(pName)->tp_name);
        return NULL;
    }
    if (pBytes == NULL) return NULL;
    const char* pch = PyBytes_AS_STRING(pBytes);
    const char* pchZero = memchr(pch, 0, (size_t)PyBytes_GET_SIZE(pBytes));
    if (pchZero == NULL) return pBytes;
    if (eUse == PYSORVEL_NAME_CREATE) {
        Py_DECREF(pBytes);
        PyErr_SetString(PyExc_ValueError,
                        "a new stream's name cannot hold a 0 byte: the store keeps a name as "
                        "the text before the first 0 byte, and would make and save the stream "
                        "under that");
        return NULL;
    }
    /* For "a\0b" the length is 1 and the result is b"a"; a leading 0 byte gives an empty name. The
       copy comes before the release, as pch points into pBytes. */
    PyObject* pText = PyBytes_FromStringAndSize(pch, pchZero - pch);
    Py_DECREF(pBytes);
    return pText;
}

int PySorvelSameName(PyObject* pA, PyObject* pB) {
    return pA == pB || (PyBytes_GET_SIZE(pA) == PyBytes_GET_SIZE(pB) &&
                        memcmp(PyBytes_AS_STRING(pA), PyBytes_AS_STRING(pB),
                               (size_t)PyBytes_GET_SIZE(pA)) == 0);
}

int PySorvelRecordIsNamed(const char* pchRecord, uint32_t nLength, PyObject* pName) {
    /* The record's name need not end in a 0 byte: without one, all nLength bytes count. "a\0b"
       with nLength 3 gives nText 1 and so matches b"a". */
    const char* pchEnd = memchr(pchRecord, 0, nLength);
    size_t nText = pchEnd != NULL ? (size_t)(pchEnd - pchRecord) : nLength;
    return nText == (size_t)PyBytes_GET_SIZE(pName) &&
           memcmp(pchRecord, PyBytes_AS_STRING(pName), nText) == 0;
}

PyObject* PySorvelRaiseGone(PyObject* pName) {
    PyObject* pText =
        PyUnicode_DecodeUTF8(PyBytes_AS_STRING(pName), PyBytes_GET_SIZE(pName), "surrogateescape");
    /* If decoding fails, its own exception stays set instead of the KeyError. */
    if (pText != NULL) {
        PyErr_SetObject(PyExc_KeyError, pText);
        Py_DECREF(pText);
    }
    return NULL;
}

PyObject* PySorvelEscaped(const char* pch, size_t nLength, int bNameChars) {
    /* Keeps the product, and the 1 added to it, from overflowing size_t. */
    if (nLength > (size_t)PY_SSIZE_T_MAX / SORVEL_ESCAPE_MAX_GROWTH) return PyErr_NoMemory();
    char* pchOut = PyMem_Malloc(nLength * SORVEL_ESCAPE_MAX_GROWTH + 1);
    if (pchOut == NULL) return PyErr_NoMemory();
    size_t nOut =
        SorvelEscapeText(pch, nLength, bNameChars ? SORVEL_ESCAPE_QUOTE_CHARS : 0, pchOut);
    PyObject* pText = PyUnicode_DecodeUTF8(pchOut, (Py_ssize_t)nOut, "strict");
    PyMem_Free(pchOut);
    return pText;
}
