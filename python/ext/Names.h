/* Stream names as the extension holds them: bytes without a 0 byte, compared as the
 * directory compares them. Below the objects, the cursor and the listing, which all
 * take names. */
#ifndef SORVEL_PYTHON_NAMES_H
#define SORVEL_PYTHON_NAMES_H

#include "python/ext/PySorvel.h"

/* The bytes of a name given as str (UTF-8, surrogates escaped), bytes or any
 * bytes-like. New bytes, or null with TypeError or ValueError (a 0 byte inside: the
 * slots take names as texts that end at the first one). */
PyObject* PySorvelName(PyObject* pName);
/* Whether two names (bytes) are the same. */
int PySorvelSameName(PyObject* pA, PyObject* pB);
/* Whether a record's name, nLength bytes at pchRecord, is pName as the directory compares
 * names: as texts that end at the first 0 byte. */
int PySorvelRecordIsNamed(const char* pchRecord, uint32_t nLength, PyObject* pName);
/* Raises KeyError for pName (bytes), as text: the stream is gone. Returns null. */
PyObject* PySorvelRaiseGone(PyObject* pName);

#endif /* SORVEL_PYTHON_NAMES_H */
