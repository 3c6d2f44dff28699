/* A store file on disk, for C hosts and the Python package: the one way every host of
 * sorvel opens, locks, loads and saves a store file, the way the sorvel program does,
 * so that hosts on one file never lose each other's updates.
 *
 * A SorvelStoreFile holds a store file open under an advisory lock (flock) from
 * SorvelStoreFileOpen to SorvelStoreFileClose: shared to read, exclusive to change. A
 * lock belongs to the file, so the open waits, up to nWaitSeconds, while another host
 * (or the program) changes it, and a save by this handle keeps the new file locked.
 * Only a regular file is a store file: a folder, a device, a socket or a named pipe is
 * refused at once (SORVEL_ERR_NOT_STORE_FILE) and the open never waits for a pipe's
 * writer. A symbolic link at the path leads to the file it points to, which a save
 * replaces, except another user's link in a sticky folder that everyone may write to
 * (/tmp), which the system would not follow either (SORVEL_ERR_LINK).
 *
 * A save writes the store into a temporary file beside the file, named by the one rule
 * of every host (".NAME.sorvel-" and six letters or digits), with the file's owner,
 * group and permissions; flushes it; renames it over the file; and flushes the folder.
 * A failure at any point leaves the old file as it was. Opening to change removes what
 * killed saves of the file left behind, whichever host made them. A file with several
 * names (hard links) is not changed unless SORVEL_STORE_FILE_SPLIT_LINKS is given, as a
 * save would give the new content to this name alone.
 *
 *     SorvelStoreFile* pFile;
 *     if (SorvelStoreFileOpen("data.sv", SORVEL_STORE_FILE_CREATE, 10, &pFile) == SORVEL_OK &&
 *         (!SorvelStoreFileExists(pFile) || SorvelStoreFileLoad(pFile, pStore) == SORVEL_OK)) {
 *         ... change the store ...
 *         if (SorvelStoreFileSave(pFile, pStore) != SORVEL_OK) ...
 *     }
 *     if (SorvelStoreFileGetError(pFile) != SORVEL_OK)
 *         fprintf(stderr, "%s\n", SorvelStoreFileGetMessage(pFile));
 *     SorvelStoreFileClose(pFile);
 *
 * As with archives, an open hands out a handle even when it fails, so that its message
 * can be read; the handle is null only when there was no memory for it. Messages name
 * the path as it was given. Close every handle once; a handle must not be used after
 * it is closed. The lock is the process's: a host that forks gives the child a share of
 * it. Compiles as C11 and as C++; the functions have C linkage and live in
 * libsorvelhost. */
#ifndef SORVEL_STOREFILE_C_H
#define SORVEL_STOREFILE_C_H

#include "sorvel/Export.h"
#include "sorvel/archive_c.h"
#include "sorvel/sorvel_c.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results beyond those of archive_c.h. */
enum {
    SORVEL_ERR_NOT_STORE_FILE = 9, /* a folder, a device, a socket or a named pipe */
    SORVEL_ERR_LINK = 10,          /* a symbolic link that is not followed */
    SORVEL_ERR_BUSY = 11,          /* the lock was not had within the wait limit */
    SORVEL_ERR_REFUSED = 12        /* a change the file does not take: not writable, hard links */
};

/* How a store file is opened: one of the first three, with the flags added. */
enum {
    SORVEL_STORE_FILE_READ = 0,           /* a file that exists, under a shared lock; no save */
    SORVEL_STORE_FILE_CHANGE = 1,         /* a file that exists, under an exclusive lock */
    SORVEL_STORE_FILE_CREATE = 2,         /* as CHANGE, or no file yet: its folder is locked */
    SORVEL_STORE_FILE_SPLIT_LINKS = 0x100 /* change a file that has several names */
};

/* The wait of the sorvel program unless told otherwise, in seconds. */
#define SORVEL_STORE_FILE_DEFAULT_WAIT 10

typedef struct SorvelStoreFile SorvelStoreFile;

/* Opens and locks the store file at pszPath as nMode says, waiting up to nWaitSeconds
 * (0: not at all) for its lock. REQUIRES: pszPath and ppFile are not null. */
SORVEL_HOST_API int32_t SorvelStoreFileOpen(const char* pszPath, int32_t nMode,
                                            uint32_t nWaitSeconds, SorvelStoreFile** ppFile);
/* 1 when the handle holds a file, 0 when SORVEL_STORE_FILE_CREATE found none. */
SORVEL_HOST_API int32_t SorvelStoreFileExists(const SorvelStoreFile* pFile);
/* Loads the locked file, from its first byte, into pStore (slot 9): each record
 * replaces the stream of its name. On a fault the store keeps what was read before it.
 * REQUIRES: pStore is a live store of the module. */
SORVEL_HOST_API int32_t SorvelStoreFileLoad(SorvelStoreFile* pFile, OVSorvelC* pStore);
/* Saves pStore over the file, atomically, and keeps the new file locked; the store's
 * modified flag is cleared. Refused with SORVEL_ERR_MISUSE for a handle opened to read.
 * REQUIRES: pStore is a live store of the module. */
SORVEL_HOST_API int32_t SorvelStoreFileSave(SorvelStoreFile* pFile, OVSorvelC* pStore);

/* The code of the last call on the handle, the system's error number behind a
 * SORVEL_ERR_FILE (else 0), and its message ("" after success), valid until the next
 * call on the handle. */
SORVEL_HOST_API int32_t SorvelStoreFileGetError(const SorvelStoreFile* pFile);
SORVEL_HOST_API int32_t SorvelStoreFileGetOsError(const SorvelStoreFile* pFile);
SORVEL_HOST_API const char* SorvelStoreFileGetMessage(const SorvelStoreFile* pFile);
/* Gives the lock back and destroys the handle. Null is ignored. */
SORVEL_HOST_API void SorvelStoreFileClose(SorvelStoreFile* pFile);

#ifdef __cplusplus
}
#endif

#endif /* SORVEL_STOREFILE_C_H */
