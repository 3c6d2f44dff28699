/* Stream names: converting what the caller gives, comparing, and the error for a stream
 * that is gone. */
#include <stdint.h>
#include <string.h>

#include "python/ext/Names.h"

PyObject* PySorvelName(PyObject* pName, EPySorvelNameUse eUse) {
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

/* Bytes of the valid UTF-8 sequence at pb (nLeft bytes there, at least 1) with its code
 * point in *pnCode, or 0 when none starts there. Valid: the shortest form, no surrogate,
 * nothing beyond U+10FFFF, as the program decodes. */
static size_t Utf8Sequence(const unsigned char* pb, size_t nLeft, uint32_t* pnCode) {
    unsigned char b = pb[0];
    size_t n;
    uint32_t nMin;
    uint32_t nCode;
    if (b < 0x80) {
        *pnCode = b;
        return 1;
    }
    if ((b & 0xE0) == 0xC0) {
        n = 2, nMin = 0x80, nCode = b & 0x1Fu;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, nMin = 0x800, nCode = b & 0x0Fu;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, nMin = 0x10000, nCode = b & 0x07u;
    } else {
        return 0;
    }
    if (n > nLeft) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((pb[i] & 0xC0) != 0x80) return 0;
        nCode = (nCode << 6) | (pb[i] & 0x3Fu);
    }
    if (nCode < nMin || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF)) return 0;
    *pnCode = nCode;
    return n;
}

/* Characters that turn the text around them on a terminal that follows the
 * bidirectional algorithm: shown raw, they make a name read as another. */
static int IsBidiControl(uint32_t nCode) {
    return (nCode >= 0x202A && nCode <= 0x202E) || (nCode >= 0x2066 && nCode <= 0x2069) ||
           nCode == 0x200E || nCode == 0x200F || nCode == 0x061C;
}

PyObject* PySorvelEscaped(const char* pch, size_t nLength, int bNameChars) {
    static const char kHex[] = "0123456789abcdef";
    const unsigned char* pb = (const unsigned char*)pch;
    /* At most four characters for each byte. */
    if (nLength > (size_t)PY_SSIZE_T_MAX / 4) return PyErr_NoMemory();
    char* pchOut = PyMem_Malloc(nLength * 4 + 1);
    if (pchOut == NULL) return PyErr_NoMemory();
    size_t nOut = 0;
    for (size_t i = 0; i < nLength;) {
        uint32_t nCode = 0;
        size_t n = Utf8Sequence(pb + i, nLength - i, &nCode);
        int bEscape = n == 0 || pb[i] < 0x20 || pb[i] == 0x7F || (nCode >= 0x80 && nCode <= 0x9F) ||
                      IsBidiControl(nCode) || (bNameChars && (pb[i] == '\\' || pb[i] == '\''));
        if (n == 0) n = 1;
        for (size_t k = 0; k < n; ++k) {
            if (bEscape) {
                pchOut[nOut++] = '\\';
                pchOut[nOut++] = 'x';
                pchOut[nOut++] = kHex[pb[i + k] >> 4];
                pchOut[nOut++] = kHex[pb[i + k] & 0xF];
            } else {
                pchOut[nOut++] = (char)pb[i + k];
            }
        }
        i += n;
    }
    PyObject* pText = PyUnicode_DecodeUTF8(pchOut, (Py_ssize_t)nOut, "strict");
    PyMem_Free(pchOut);
    return pText;
}
