/* Stream names as the extension holds them: bytes without a 0 byte, compared as the
 * directory compares them. Below the objects, the cursor and the listing, which all
 * take names.
 *
 * The directory compares names as texts that end at the first 0 byte, so a name that a
 * loaded image holds with a 0 byte inside ("a\0b") is its stream's name up to that byte
 * ("a") for every slot. Selecting, testing and removing therefore take a name with a 0
 * byte as the text before it, and every name the listing gives selects its stream
 * again. Creating refuses one: the stream would be made under the text before the 0
 * byte and saved as that, not under the name given. */
#ifndef SORVEL_PYTHON_NAMES_H
#define SORVEL_PYTHON_NAMES_H

#include "python/ext/PySorvel.h"

/* How a name given by the caller is taken. */
typedef enum EPySorvelNameUse {
    PYSORVEL_NAME_SELECT, /* an existing stream's: the text before a 0 byte */
    PYSORVEL_NAME_CREATE  /* a new stream's: a 0 byte inside is refused */
} EPySorvelNameUse;

/* The bytes of a name given as str (UTF-8, surrogates escaped), bytes or any
 * bytes-like, as eUse takes it. New bytes, or null with TypeError, or ValueError for a
 * name with a 0 byte to create. */
PyObject* PySorvelName(PyObject* pName, EPySorvelNameUse eUse);
/* Whether two names (bytes) are the same. */
int PySorvelSameName(PyObject* pA, PyObject* pB);
/* Whether a record's name, nLength bytes at pchRecord, is pName as the directory compares
 * names: as texts that end at the first 0 byte. */
int PySorvelRecordIsNamed(const char* pchRecord, uint32_t nLength, PyObject* pName);
/* Raises KeyError for pName (bytes), as text: the stream is gone. Returns null. */
PyObject* PySorvelRaiseGone(PyObject* pName);

/* The nLength bytes at pch as every host shows names and paths in its words, by the
 * rule of sorvel/text_c.h; the backslash and the quote too when bNameChars (a name or a
 * path standing alone; words that hold names the layer already quoted go without). New
 * str, or null with an exception. */
PyObject* PySorvelEscaped(const char* pch, size_t nLength, int bNameChars);

#endif /* SORVEL_PYTHON_NAMES_H */
