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

    // Writes the store image of store into ar. 1.
    static int32_t Save(CSorvel& store, CArchive& ar);
    // Reads a store image from ar and merges it into store. 1, or 0 when a stream or a
    // node cannot be allocated.
    static int32_t Load(CSorvel& store, CArchive& ar);
};

#endif  // SORVEL_ARCHIVE_STOREARCHIVE_H
