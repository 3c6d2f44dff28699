/* The objects of the extension _sorvel: a loaded module, a store, a stream, a store
 * file.
 *
 * The extension is a host of the sorvel module like the C hosts of tests/c: it loads
 * sorvel.so with dlopen, hands LoadApp an application object and a registry of its
 * own, takes the factory, and reaches stores only through the slots of sorvel_c.h and
 * the archive and record reader of archive_c.h. Files on disk it opens, locks, loads
 * and saves only through the host library's storefile_c.h, as the program does, so
 * that the two never lose each other's updates. Python's own layer (python/sorvel/)
 * gives these objects their Pythonic shape; everything here is what has to be fast or
 * has to hold pointers.
 *
 * Ownership: a CPyStore holds a reference to its CPyModule and a CPyStream to its
 * CPyStore, so a module is unloaded only after every store it made was given back, and
 * a store only after every stream object of it is gone. A store gives its OVSorvelC back
 * to the factory when closed or destroyed; afterwards every call on it or its streams
 * raises.
 *
 * What the slots do not tell is tracked here. The slots give no cursor and no size,
 * and SelectStream puts the cursor back to 0; but every call that changes a size goes
 * through this extension, and the growth rule (sorvel_c.h) says what each write makes
 * of a capacity. So a store keeps:
 *   - m_pSizes, every stream's capacity by the text of its name: exact, kept as
 *     creation, writes, removal and clearing change them; null when it is not known, after
 *     a load or a transfer, until the listing (Listing.h) is read once. The count of
 *     streams is its length.
 *   - m_pSelected, the name of the stream that is current as far as this extension made
 *     it so (null: no stream is current, or which one is not known, as after a merge),
 *     and m_nRoom, its capacity: whenever a stream is selected, sizes are known;
 *   - m_nCursor, that stream's cursor, exact: reads stop at m_nRoom as the slots do;
 *   - m_pOwner, the stream object whose position the cursor is (borrowed; the stream
 *     clears it when it goes).
 * A stream object that is not the owner keeps its own position, m_nPosition, where its
 * own reads, writes and seeks left it. Its stream may since have been replaced by a
 * shorter one (a load, a transfer, a removal and a new stream of the name): it then
 * works at the stream's end, min(m_nPosition, capacity), and a query (tell, len) gives
 * that without storing it. It is made current again by selecting its name and reading
 * forward to that point.
 *
 * A write the module would drop for want of memory is not seen here; every other write
 * grows the buffer as the rule says, and one whose growth a store image could not
 * record is refused before the call.
 *
 * Threads: the GIL is let go during file and bulk work; m_bBusy then marks the store,
 * and every other call on it raises instead of entering the module at the same time. */
#ifndef SORVEL_PYTHON_PYSORVEL_H
#define SORVEL_PYTHON_PYSORVEL_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>

#include "sorvel/archive_c.h"
#include "sorvel/sorvel_c.h"
#include "sorvel/storefile_c.h"

typedef struct CPyModule CPyModule;
typedef struct CPyStore CPyStore;
typedef struct CPyStream CPyStream;
typedef struct CPyStoreFile CPyStoreFile;

/* The application object handed to LoadApp: an OVUnknownC that answers OVID_REGISTRY
 * with the registry beside it. Both live inside the CPyModule, which never moves. */
typedef struct CPyHostApp {
    OVUnknownC m_base;   /* first: the interface */
    CPyModule* m_pOwner; /* the module object it is part of */
} CPyHostApp;

typedef struct CPyHostRegistry {
    OVRegistryC m_base;       /* first: the interface */
    OVUnknownC* m_pFactory;   /* what was registered under OVID_SORVELFAC */
    int32_t m_nRegistrations; /* Register calls */
} CPyHostRegistry;

struct CPyModule {
    PyObject_HEAD
    void* m_hModule;            /* dlopen's handle, owned; null after a failed load */
    CPyHostApp m_app;           /* handed to LoadApp */
    CPyHostRegistry m_registry; /* what LoadApp registered */
    OVSorvelFacC* m_pFactory;   /* the module's factory, valid while m_hModule is */
    PyObject* m_pPath;          /* str: the path it was loaded from */
    Py_ssize_t m_nLiveStores;   /* stores made and not yet given back */
    unsigned long long m_nMade; /* stores made in all */
    PyObject* m_pWeakrefs;
};

struct CPyStore {
    PyObject_HEAD
    CPyModule* m_pModule;  /* strong; null once the store was given back */
    OVSorvelC* m_pStore;   /* the module's store; null once given back */
    int m_bBusy;           /* a call runs with the GIL let go */
    PyObject* m_pSelected; /* bytes: the current stream's name, or null (see above) */
    CPyStream* m_pOwner;   /* borrowed: the stream object at m_nCursor, or null */
    uint64_t m_nCursor;    /* the selected stream's cursor */
    uint64_t m_nRoom;      /* its capacity */
    PyObject* m_pSizes;    /* dict: name text -> capacity, or null when not known */
    PyObject* m_pWeakrefs;
};

struct CPyStream {
    PyObject_HEAD
    CPyStore* m_pStore;   /* strong */
    PyObject* m_pName;    /* bytes, no 0 byte */
    uint64_t m_nPosition; /* the position, while not the owner (see above) */
    PyObject* m_pWeakrefs;
};

/* A store file held open under its lock (storefile_c.h), for one load, one save, or a
 * sorvel.open() block. */
struct CPyStoreFile {
    PyObject_HEAD
    SorvelStoreFile* m_pFile; /* owned; null once closed */
    PyObject* m_pPath;        /* str or bytes: the path as the user gave it */
    int m_bBusy;              /* a call runs with the GIL let go */
};

extern PyTypeObject CPyModule_Type;
extern PyTypeObject CPyStore_Type;
extern PyTypeObject CPyStream_Type;
extern PyTypeObject CPyStoreFile_Type;

/* Errors.c: the exceptions, and raising the outcome of an archive or store file call. */
extern PyObject* PySorvel_Error;              /* sorvel.Error */
extern PyObject* PySorvel_FormatError;        /* sorvel.FormatError */
extern PyObject* PySorvel_TruncatedError;     /* sorvel.TruncatedError */
extern PyObject* PySorvel_NotAStoreFileError; /* sorvel.NotAStoreFileError */
extern PyObject* PySorvel_LockedError;        /* sorvel.LockedError */
extern PyObject* PySorvel_RefusedError;       /* sorvel.RefusedError */
int PySorvelErrorsInit(PyObject* pModule);
/* Raises the fault that the archive's last call reported (its code and message).
 * Returns null. */
PyObject* PySorvelRaiseArchive(int32_t nCode, const char* pszMessage);

/* The step of a store file's life that failed, for the words of its exception. */
typedef enum EPySorvelStep {
    PYSORVEL_STEP_OPEN,      /* opening and locking */
    PYSORVEL_STEP_LOAD,      /* loading the locked file */
    PYSORVEL_STEP_SAVE_OVER, /* saving over a file that exists */
    PYSORVEL_STEP_SAVE_NEW   /* saving where there was no file */
} EPySorvelStep;
/* Raises the fault of pFile's last call, nCode (pFile may be null: no memory for the
 * handle), naming pPath, the path as the user gave it. Returns null. */
PyObject* PySorvelRaiseStoreFile(const SorvelStoreFile* pFile, int32_t nCode, PyObject* pPath,
                                 EPySorvelStep eStep);

/* Scratch.c: memory for reads whose length the slots do not bound in advance. */
/* A buffer that a text read (slots 12 and 20) can fill whatever the stream holds: at
 * least 4 GiB + 1 of reserved address space, committed only as it is touched. Null with
 * MemoryError raised when it cannot be had. */
char* PySorvelTextBuffer(void);
/* Gives back the memory of what a text read of nUsed bytes touched beyond a first part. */
void PySorvelTextBufferTrim(size_t nUsed);
/* Bytes to read into and drop, for reading forward. */
void* PySorvelSkipBuffer(uint32_t* pnSize);

/* StreamObject.c: a new stream object for pName (bytes) of pStore, at 0. */
CPyStream* PySorvelStreamNew(CPyStore* pStore, PyObject* pName);

#endif /* SORVEL_PYTHON_PYSORVEL_H */
