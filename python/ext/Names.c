/* Stream names: converting what the caller gives, comparing, and the error for a stream
 * that is gone. */
#include <string.h>

#include "python/ext/Names.h"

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

int PySorvelSameName(PyObject* pA, PyObject* pB) {
    return pA == pB || (PyBytes_GET_SIZE(pA) == PyBytes_GET_SIZE(pB) &&
                        memcmp(PyBytes_AS_STRING(pA), PyBytes_AS_STRING(pB),
                               (size_t)PyBytes_GET_SIZE(pA)) == 0);
}

int PySorvelRecordIsNamed(const char* pchRecord, uint32_t nLength, PyObject* pName) {
    const char* pchEnd = memchr(pchRecord, 0, nLength);
    size_t nText = pchEnd != NULL ? (size_t)(pchEnd - pchRecord) : nLength;
    return nText == (size_t)PyBytes_GET_SIZE(pName) &&
           memcmp(pchRecord, PyBytes_AS_STRING(pName), nText) == 0;
}

PyObject* PySorvelRaiseGone(PyObject* pName) {
    PyObject* pText =
        PyUnicode_DecodeUTF8(PyBytes_AS_STRING(pName), PyBytes_GET_SIZE(pName), "surrogateescape");
    if (pText != NULL) {
        PyErr_SetObject(PyExc_KeyError, pText);
        Py_DECREF(pText);
    }
    return NULL;
}
