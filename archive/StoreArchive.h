// CStoreArchive: a store's image in an archive.
//
// The store image, every integer 32-bit little-endian:
//     image  := count:i32 record*count
//     record := name:string version:i32 size:i32 bytes:u8*size
//     string := the archive string form of the name (see sorvel/Archive.h)
// Records follow the directory's pre-order; size is the stream's whole capacity.
// Nothing stands before or after: no magic, no format version, no checksum.
#ifndef SORVEL_ARCHIVE_STOREARCHIVE_H
#define SORVEL_ARCHIVE_STOREARCHIVE_H

#include <cstdint>

class CArchive;
class CSorvel;

class CStoreArchive {
public:
    CStoreArchive() = delete;

    // Writes the store image of store into ar from its current place and clears the
    // modified flag; current stream, cursors and buffers stay. 1. A stream larger than
    // a size field can say raises CArchiveException::badFormat before anything is
    // written; faults of the archive reach the caller, the flag keeping its value.
    static int32_t Save(CSorvel& store, CArchive& ar);
    // Reads a store image from ar and merges it into store: each record replaces the
    // stream of its name, streams not named stay; afterwards no stream is current and
    // the flag is 0. 1, or 0 when a stream or a node cannot be allocated. Data that
    // ends inside a record raises CArchiveException::endOfFile, a negative size
    // badFormat. On any failure the records read before stay, the record being read is
    // dropped, a current stream that was replaced is no longer current, and the flag
    // becomes 1 if any record was applied (else keeps its value).
    static int32_t Load(CSorvel& store, CArchive& ar);
};

#endif  // SORVEL_ARCHIVE_STOREARCHIVE_H
