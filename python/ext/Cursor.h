/* The tracked state of a store (PySorvel.h says what it holds and why): which stream is
 * current, its cursor, what is known of its capacity, and which stream object the cursor
 * belongs to. Selecting, positioning, settling and releasing are done here; the objects'
 * fast paths (a typed read or write moving the cursor, a create or a removal counting a
 * change) keep the fields themselves, as PySorvel.h states them. What the state does
 * not know is read from the listing (Listing.h), which knows nothing of it. */
#ifndef SORVEL_PYTHON_CURSOR_H
#define SORVEL_PYTHON_CURSOR_H

#include "python/ext/PySorvel.h"

/* 0, or -1 with an exception raised when the store was given back or is busy. */
int PySorvelStoreCheck(CPyStore* pStore);

/* SelectStream: 1 when the stream pName (bytes) exists and is current at 0, else 0 and
 * none is. The owner is released first. */
int PySorvelStoreSelectName(CPyStore* pStore, PyObject* pName);
/* Makes pStream's stream current with the cursor at pStream's position. 0 or -1. */
int PySorvelStorePosition(CPyStore* pStore, CPyStream* pStream);
/* Makes pStream's stream current, cursor anywhere. 0 or -1. */
int PySorvelStoreSelectFor(CPyStore* pStore, CPyStream* pStream);
/* Selects pStream's stream, of the known size nSize, for reading it whole from 0; the
 * object keeps its position and is no longer the owner. 0, or -1 when it is gone. */
int PySorvelStoreSelectWhole(CPyStore* pStore, CPyStream* pStream, uint64_t nSize);

/* Makes the cursor exact, reading the capacity from the image if need be. 0 or -1. */
int PySorvelStoreSettleCursor(CPyStore* pStore);
/* The capacity of the current stream, from the image. 0 or -1. */
int PySorvelStoreCapacity(CPyStore* pStore, uint64_t* pnCapacity);
/* The size of pStream's stream, from what is known or else from the image. 0 or -1. */
int PySorvelStreamSize(CPyStream* pStream, uint64_t* pnSize);
/* Reads nCount bytes forward on the current stream, dropping them. */
void PySorvelStoreSkip(CPyStore* pStore, uint64_t nCount);

/* The owner's state goes back into it, its position made exact, and the store has no
 * owner. */
void PySorvelStoreRelease(CPyStore* pStore);
/* No stream is current as far as the extension knows; the owner is released first. */
void PySorvelStoreForget(CPyStore* pStore);
/* As PySorvelStoreForget, but the owner keeps its position as it is, without reading the
 * image: for a store that is given back, or whose current stream is known to be none. */
void PySorvelStoreDrop(CPyStore* pStore);
/* After a call that may have replaced streams or changed which one is current (a load):
 * nothing of the tracked state holds any longer. */
void PySorvelStoreUpset(CPyStore* pStore);

/* The image's records, each (name, version, size, offset, data offset), in file order,
 * with the store's modified flag, current stream and cursor as they were. New list, or
 * null. */
PyObject* PySorvelStoreRecords(CPyStore* pStore);

#endif /* SORVEL_PYTHON_CURSOR_H */
