/* The tracked state of a store (PySorvel.h says what it holds and why): every stream's
 * capacity, which stream is current, its cursor, and which stream object the cursor
 * belongs to. Selecting, positioning, growing and releasing are done here; the objects'
 * fast paths (a typed read or write moving the cursor inside the buffer) keep the
 * fields themselves, as PySorvel.h states them. Sizes that are not known (after a load
 * or a transfer) are read from the listing (Listing.h) once. */
#ifndef SORVEL_PYTHON_CURSOR_H
#define SORVEL_PYTHON_CURSOR_H

#include "python/ext/PySorvel.h"

/* 0, or -1 with an exception raised when the store was given back or is busy. */
int PySorvelStoreCheck(CPyStore* pStore);
/* Every stream's capacity known, from the listing when it was not. 0 or -1.
 * REQUIRES: PySorvelStoreCheck passed. */
int PySorvelStoreKnowSizes(CPyStore* pStore);
/* The count of streams. 0 or -1. */
int PySorvelStoreCount(CPyStore* pStore, Py_ssize_t* pnCount);
/* Whether the stream pName (bytes) exists: 1 or 0, or -1. Selects nothing. */
int PySorvelStoreHas(CPyStore* pStore, PyObject* pName);

/* SelectStream: 1 when the stream pName (bytes) exists and is current at 0, else 0 and
 * none is; -1 with an exception when sizes cannot be known. The owner is released
 * first. */
int PySorvelStoreSelectName(CPyStore* pStore, PyObject* pName);
/* Makes pStream's stream current with the cursor where pStream works (its position, or
 * the end before it) and pStream the owner. 0, or -1 with pStream's position as it was. */
int PySorvelStorePosition(CPyStore* pStore, CPyStream* pStream);
/* Makes pStream's stream current, cursor anywhere. 0 or -1. */
int PySorvelStoreSelectFor(CPyStore* pStore, CPyStream* pStream);
/* Selects pStream's stream at 0 for reading it whole, and gives its size; the object
 * keeps its position and is no longer the owner. 0, or -1 when it is gone. */
int PySorvelStoreSelectWhole(CPyStore* pStore, CPyStream* pStream, uint64_t* pnSize);

/* The capacity of pStream's stream. 0, or -1 (KeyError when it is gone). */
int PySorvelStreamSize(CPyStream* pStream, uint64_t* pnSize);
/* Where pStream's next read or write works, moving nothing. 0 or -1. */
int PySorvelStreamAt(CPyStream* pStream, uint64_t* pnAt);

/* Reads nCount bytes forward on the current stream, dropping them, up to its end; long
 * skips let the GIL go and answer signals. 0, or -1 with the signal's exception. */
int PySorvelStoreSkip(CPyStore* pStore, uint64_t nCount);
/* The current stream's cursor back to 0, by selecting it again; its owner stays.
 * REQUIRES: a stream is selected. */
void PySorvelStoreRewind(CPyStore* pStore);
/* The current stream's buffer grew to nCapacity (as the growth rule said). */
void PySorvelStoreGrew(CPyStore* pStore, uint64_t nCapacity);

/* After CreateStream of pName succeeded: a new stream holds the rule's first capacity,
 * one that was there keeps its own; it is current at 0. */
void PySorvelStoreCreated(CPyStore* pStore, PyObject* pName);
/* After RemoveStream of pName succeeded. */
void PySorvelStoreRemoved(CPyStore* pStore, PyObject* pName);
/* After RemoveAllStreams: no streams, none current. */
void PySorvelStoreCleared(CPyStore* pStore);

/* The owner's cursor goes back into it as its position, and the store has no owner. */
void PySorvelStoreRelease(CPyStore* pStore);
/* No stream is current as far as the extension knows; the owner is released first. */
void PySorvelStoreForget(CPyStore* pStore);
/* After a call that may have replaced streams or changed which one is current (a load,
 * a transfer): none is current and no size is known. */
void PySorvelStoreUpset(CPyStore* pStore);

/* The image's records, each (name, version, size, offset, data offset), in file order,
 * with the store's modified flag, current stream and cursor as they were. New list, or
 * null. */
PyObject* PySorvelStoreRecords(CPyStore* pStore);

#endif /* SORVEL_PYTHON_CURSOR_H */
