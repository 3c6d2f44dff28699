/* The class-library layer for C hosts: archives to save and load stores, and strings.
 *
 * A SorvelArchive owns a file (in memory, or on disk) and a CArchive over it, and
 * keeps the outcome of its last call: an error code and a message in plain words that
 * says what went wrong and where (the path, the byte offset, the stream). Every
 * function catches what the layer and the module raise and turns it into a code, so
 * no C++ exception ever reaches the C host.
 *
 * Saving a store into memory:
 *     SorvelArchive* pArchive;
 *     if (SorvelArchiveOpenMemory(&pArchive) == SORVEL_OK &&
 *         SorvelArchiveSerialize(pArchive, pStore) == SORVEL_OK &&
 *         SorvelArchiveClose(pArchive) == SORVEL_OK) {
 *         pBytes = SorvelArchiveGetBytes(pArchive, &nLength);
 *         fwrite(pBytes, 1, nLength, pOut);   (the bytes go with the archive)
 *     } else {
 *         fprintf(stderr, "%s\n", SorvelArchiveGetMessage(pArchive));
 *     }
 *     SorvelArchiveFree(pArchive);
 *
 * An open hands out a handle even when it fails, so that its message can be read; the
 * handle is null only when there was no memory for it, and the code and message of a
 * null handle say so. Free every handle. An archive serves one direction, as it was
 * opened: storing or loading.
 *
 * Compiles as C11 and as C++; the functions have C linkage and live in libsorvelcl. */
#ifndef SORVEL_ARCHIVE_C_H
#define SORVEL_ARCHIVE_C_H

#include "sorvel/Export.h"
#include "sorvel/sorvel_c.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results. */
enum {
    SORVEL_OK = 0,
    SORVEL_ERR_FILE = 1,        /* the system refused a file operation */
    SORVEL_ERR_END_OF_DATA = 2, /* loading: the data ends inside a field or a record */
    SORVEL_ERR_BAD_FORMAT = 3,  /* loading: a field holds a value that cannot be */
    SORVEL_ERR_MODE = 4,        /* the archive was used against its mode or after Close */
    SORVEL_ERR_NO_MEMORY = 5,   /* memory ran out */
    SORVEL_ERR_MISUSE = 6,      /* a null argument, or a call this archive does not take */
    SORVEL_ERR_FAILED = 7       /* any other fault */
};

/* Directions of a file archive. */
enum {
    SORVEL_ARCHIVE_STORE = 0, /* creates the file, or empties it, and saves into it */
    SORVEL_ARCHIVE_LOAD = 1   /* loads from the file */
};

typedef struct SorvelArchive SorvelArchive;

/* A storing archive into memory. Its bytes are there after SorvelArchiveClose. */
SORVEL_CLASSLIB_API int32_t SorvelArchiveOpenMemory(SorvelArchive** ppArchive);
/* A loading archive over a copy of the nLength bytes at pData. */
SORVEL_CLASSLIB_API int32_t SorvelArchiveOpenBytes(const void* pData, uint64_t nLength,
                                                   SorvelArchive** ppArchive);
/* An archive over the file at pszPath, in the direction nMode (SORVEL_ARCHIVE_...). */
SORVEL_CLASSLIB_API int32_t SorvelArchiveOpenFile(const char* pszPath, int32_t nMode,
                                                  SorvelArchive** ppArchive);

/* Saves pStore into the archive, or loads the archive into pStore (slot 9). A load
 * merges the image into the store; on a fault the store keeps what was read before. */
SORVEL_CLASSLIB_API int32_t SorvelArchiveSerialize(SorvelArchive* pArchive, OVSorvelC* pStore);
/* Ends the archive: a storing archive hands every byte to its file, and a disk file is
 * closed, so that its faults are reported here. Nothing can be serialized afterwards. */
SORVEL_CLASSLIB_API int32_t SorvelArchiveClose(SorvelArchive* pArchive);
/* The bytes a closed memory archive holds, and their number in *pnLength; valid until
 * the archive is freed. Null, with *pnLength 0, for any other archive. */
SORVEL_CLASSLIB_API const uint8_t* SorvelArchiveGetBytes(SorvelArchive* pArchive,
                                                         uint64_t* pnLength);
/* The layer's archive inside, for a host that calls slot 9 itself; null for a handle
 * whose open failed. Faults then reach the caller as exceptions. */
SORVEL_CLASSLIB_API CArchive* SorvelArchiveGetArchive(SorvelArchive* pArchive);

/* The code of the last call on the archive, and its message ("" after success). The
 * message is valid until the next call on the archive. */
SORVEL_CLASSLIB_API int32_t SorvelArchiveGetError(const SorvelArchive* pArchive);
SORVEL_CLASSLIB_API const char* SorvelArchiveGetMessage(const SorvelArchive* pArchive);
/* Destroys the archive and its file; an unclosed storing archive first hands on what it
 * holds, unreported. Null is ignored. */
SORVEL_CLASSLIB_API void SorvelArchiveFree(SorvelArchive* pArchive);

/* The words for a result code, as a static text. */
SORVEL_CLASSLIB_API const char* SorvelErrorText(int32_t nCode);

/* An empty CString for slot 11 (ReadString), or null when memory ran out. */
SORVEL_CLASSLIB_API CString* SorvelStringCreate(void);
/* Destroys a string that SorvelStringCreate made. Null is ignored. */
SORVEL_CLASSLIB_API void SorvelStringFree(CString* pString);
/* The string's characters, followed by a 0 byte; valid until the string next changes.
 * "" for null. */
SORVEL_CLASSLIB_API const char* SorvelStringGetText(const CString* pString);
/* The number of characters, 0 bytes inside included; 0 for null. */
SORVEL_CLASSLIB_API uint32_t SorvelStringGetLength(const CString* pString);

#ifdef __cplusplus
}
#endif

#endif /* SORVEL_ARCHIVE_C_H */
