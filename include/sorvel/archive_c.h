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
 * Misuse is reported, not followed: a null argument where one is needed, or a call
 * that the archive does not take, returns SORVEL_ERR_MISUSE, and the handle's message
 * names the function and what was wrong ("SorvelArchiveSerialize: the store is null").
 * A call without a handle (a null one, or an open whose ppArchive is null) has nowhere
 * to keep words and returns the code, or null, alone. What the functions cannot see is
 * the host's to keep: a handle, a reader or a string used after it was freed, or freed
 * twice, is undefined (a use after free, a double free), and so is a store used after
 * DestroyStore or after the module was unloaded (sorvel/sorvel_c.h). An archive keeps
 * no pointer to the stores it saved, loaded or listed: they may be destroyed before it.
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
    SORVEL_ERR_FAILED = 7,      /* any other fault */
    SORVEL_END_OF_RECORDS = 8   /* SorvelRecordReaderNext: the image has no more records */
};

/* Directions of a file archive. */
enum {
    SORVEL_ARCHIVE_STORE = 0, /* creates the file, or empties it, and saves into it */
    SORVEL_ARCHIVE_LOAD = 1   /* loads from the file */
};

typedef struct SorvelArchive SorvelArchive;

/* A storing archive into memory. Its bytes are there after SorvelArchiveClose. */
SORVEL_CLASSLIB_API int32_t SorvelArchiveOpenMemory(SorvelArchive** ppArchive);
/* A loading archive over a copy of the nLength bytes at pData, which may be null when
 * nLength is 0. */
SORVEL_CLASSLIB_API int32_t SorvelArchiveOpenBytes(const void* pData, uint64_t nLength,
                                                   SorvelArchive** ppArchive);
/* An archive over the file at pszPath, in the direction nMode (SORVEL_ARCHIVE_...). */
SORVEL_CLASSLIB_API int32_t SorvelArchiveOpenFile(const char* pszPath, int32_t nMode,
                                                  SorvelArchive** ppArchive);

/* A listing of pStore: a loading archive over the store's image as a save makes it,
 * for reading the records with a SorvelRecordReader, that holds every record's header
 * and name but none of the stream bytes (a save into memory would copy them all). It
 * costs about what the headers and the smaller streams take. The store is saved: its
 * modified flag is cleared, as by any save. SorvelRecordReaderReadData,
 * SorvelArchiveSerialize and SorvelArchiveGetArchive refuse a listing with
 * SORVEL_ERR_MISUSE; read a stream's bytes through the slots.
 * REQUIRES: pStore is null or a live store. */
SORVEL_CLASSLIB_API int32_t SorvelArchiveOpenListing(OVSorvelC* pStore, SorvelArchive** ppArchive);

/* Saves pStore into the archive, or loads the archive into pStore (slot 9). A load
 * merges the image into the store; on a fault the store keeps what was read before.
 * REQUIRES: pStore is null or a live store. */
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

/* Reading a store image's records: the one reader that the store's loading uses, for a
 * host that lists an image (the slots give no listing). Over a loading archive:
 *     SorvelRecordReader* pReader;
 *     SorvelRecordInfo info;
 *     if (SorvelRecordReaderOpen(pArchive, &pReader) == SORVEL_OK)
 *         while ((nResult = SorvelRecordReaderNext(pReader, &info)) == SORVEL_OK)
 *             printf("%u bytes\n", info.nSize);
 *     (SORVEL_END_OF_RECORDS after the last; any other code is a fault)
 *     SorvelRecordReaderFree(pReader);
 * Faults are reported as the archive's: its code and message (SorvelArchiveGetError and
 * SorvelArchiveGetMessage) say what is wrong and at which byte. A negative count is no
 * records, as loading reads it. The reader borrows the archive, which must outlive it. */
typedef struct SorvelRecordReader SorvelRecordReader;

/* One record's header. pName points at the name's nNameLength bytes (0 bytes inside
 * possible) followed by a 0 byte, valid until the next call on the reader. */
typedef struct SorvelRecordInfo {
    const char* pName;
    uint32_t nNameLength;
    int32_t nVersion;
    uint32_t nSize;       /* bytes of stream data */
    uint32_t nIndex;      /* place in the image, 0 for the first record */
    uint64_t nOffset;     /* archive offset of the record's first byte */
    uint64_t nDataOffset; /* archive offset of its first byte of stream data */
} SorvelRecordInfo;

/* A reader of the image at the loading archive's current place; reads its count. The
 * handle is null when the open failed. */
SORVEL_CLASSLIB_API int32_t SorvelRecordReaderOpen(SorvelArchive* pArchive,
                                                   SorvelRecordReader** ppReader);
/* The records the count announced (0 for a negative count), and whether it was negative. */
SORVEL_CLASSLIB_API uint32_t SorvelRecordReaderGetCount(const SorvelRecordReader* pReader);
SORVEL_CLASSLIB_API int32_t SorvelRecordReaderIsCountNegative(const SorvelRecordReader* pReader);
/* Passes over what is left of the previous record's bytes and reads the next header
 * into *pInfo: SORVEL_OK, or SORVEL_END_OF_RECORDS after the last record. */
SORVEL_CLASSLIB_API int32_t SorvelRecordReaderNext(SorvelRecordReader* pReader,
                                                   SorvelRecordInfo* pInfo);
/* Copies up to nCount of the current record's bytes not read yet into pBuf and stores
 * how many in *pnGot (0 once all are read). */
SORVEL_CLASSLIB_API int32_t SorvelRecordReaderReadData(SorvelRecordReader* pReader, void* pBuf,
                                                       uint32_t nCount, uint32_t* pnGot);
/* Destroys the reader; the archive stays. Null is ignored. */
SORVEL_CLASSLIB_API void SorvelRecordReaderFree(SorvelRecordReader* pReader);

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
