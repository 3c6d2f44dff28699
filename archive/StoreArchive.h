// CStoreArchive: a stream directory's image in an archive, the store image.
//
// The grammar and the format's numbers are in sorvel/StoreFormat.h, the prose in
// doc/store-format.md. Records follow the directory's pre-order; a record's size is its
// stream's whole capacity. Records are written and read with the one record writer and
// the one record reader there are (sorvel/RecordWriter.h, sorvel/RecordReader.h).
//
// The archive works on the directory and its streams alone; the store keeps its current
// stream and modified flag, and learns through CLoadReport what a load did to them.
#ifndef SORVEL_ARCHIVE_STOREARCHIVE_H
#define SORVEL_ARCHIVE_STOREARCHIVE_H

#include <cstdint>

class CArchive;
class CNamedStream;
class CStreamDirectory;

class CStoreArchive {
public:
    // What a load did, for the store to keep its own state by; filled in also when the
    // load stops by raising.
    struct CLoadReport {
        bool m_bApplied = false;          // a record went into the directory
        bool m_bReplacedWatched = false;  // the watched stream was replaced (destroyed)
    };

    CStoreArchive() = delete;

    // Raises CArchiveException::badFormat, naming the first such stream in pre-order,
    // when a stream of directory is larger than a record's size field can say: an image
    // with such a record could never be loaded. Writes nothing.
    static void RefuseOversized(const CStreamDirectory& directory, const CArchive& ar);
    // Writes the image of directory into ar from its current place, in one walk; faults
    // of the archive reach the caller.
    // REQUIRES: no stream is larger than a size field can say (RefuseOversized).
    static void Save(const CStreamDirectory& directory, CArchive& ar);
    // Reads an image from ar and merges it into directory: each record replaces the
    // stream of its name, streams not named stay. pWatched, which may be null, is a
    // stream of the directory whose replacement the caller must know of (its current
    // stream). 1, or 0 when a stream entry cannot be allocated. The faults of the
    // record reader come through (CArchiveException), and std::bad_alloc for a name or
    // a buffer. On any failure the records read before stay and the record being read
    // is dropped.
    static int32_t Load(CStreamDirectory& directory, CArchive& ar, const CNamedStream* pWatched,
                        CLoadReport& report);
};

#endif  // SORVEL_ARCHIVE_STOREARCHIVE_H
