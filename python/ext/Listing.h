/* A store's image as a listing: the records that a save would write, read with the
 * layer's record reader, without the streams' bytes. The slots tell neither names nor
 * sizes; the listing tells both. Reading it leaves the store as it was to the slots:
 * its modified flag, its current stream and that stream's cursor.
 *
 * The sizes that a reading gives become the store's (m_pSizes), which the tracked state
 * (Cursor.h) keeps exact from then on; it reads the listing only when they are not known.
 * The listing knows nothing of the tracked state. */
#ifndef SORVEL_PYTHON_LISTING_H
#define SORVEL_PYTHON_LISTING_H

#include "python/ext/PySorvel.h"

/* What a reading of the listing is asked for, and what it found. */
typedef struct CPySorvelListingQuery {
    int m_bList;        /* build the list of records */
    PyObject* m_pList;  /* out: the records, when m_bList; new, and null after a fault */
    PyObject* m_pWant;  /* bytes: a stream whose size is wanted, or null */
    int m_bFound;       /* out: a record of that name was read */
    uint32_t m_nSize;   /* out: its size */
    int m_bNoneCurrent; /* out: no stream was current, and setting the modified flag again
                         * selected some and left none current: the tracked state must
                         * say none is, whatever it said */
} CPySorvelListingQuery;

/* Saves the store into a listing and reads the record headers back, answering pQuery,
 * each record as (name, version, size, offset, data offset) in file order; the sizes
 * are kept. The modified flag, the current stream and its cursor are as they were.
 * 0, or -1 with an exception; m_bNoneCurrent is set either way.
 * REQUIRES: the store is open and not busy (PySorvelStoreCheck). */
int PySorvelListingRead(CPyStore* pStore, CPySorvelListingQuery* pQuery);

/* The size of pName's stream as the store's sizes have it: 1, or 0 when they do not
 * know it (no such stream, or no sizes known). */
int PySorvelListingKnownSize(CPyStore* pStore, PyObject* pName, uint64_t* pnSize);

/* pName's stream has nSize bytes now, or is gone; the sizes go when that cannot be kept. */
void PySorvelListingSetSize(CPyStore* pStore, PyObject* pName, uint64_t nSize);
void PySorvelListingDropSize(CPyStore* pStore, PyObject* pName);

/* The kept sizes go: after a load or a transfer, or when the store is given back. */
void PySorvelListingForget(CPyStore* pStore);

#endif /* SORVEL_PYTHON_LISTING_H */
