// CListingFile: a memory file that keeps a saved store's record headers and names but
// not the bytes of its large streams, so that a host can list a store without copying
// every stream it holds.
//
// An archive stores into it as into a CMemFile. A write of at most nKeepMax bytes is
// kept; of a longer one only its length is kept, as a hole. An archive whose buffer is
// at most nKeepMax bytes hands its buffer on in writes of at most that size (which is
// where every count, marker, version and size lies) and only its raw runs in longer
// writes, straight from where the caller holds them: a stream's bytes, or a name of
// more than nKeepMax bytes. Hence Holds(), which tells whether a span was kept.
//
// Read back after Rewind(), the file is the image with holes read as 0 bytes; Skip()
// passes over a hole without touching it. GetLength() is the image's whole length. The
// file owns what it keeps. Writes append; a write after Rewind() is a misuse and raises
// std::logic_error. Raises std::bad_alloc when it cannot grow.
//
// Private to the layer: the C hosts' listing (sorvel/archive_c.h) is what uses it.
#ifndef SORVEL_CLASSLIB_LISTINGFILE_H
#define SORVEL_CLASSLIB_LISTINGFILE_H

#include <cstdint>
#include <vector>

#include "sorvel/File.h"

class CListingFile : public CFile {
public:
    // REQUIRES: the archive that stores into the file has a buffer of at most nKeepMax
    // bytes, or the file may leave out bytes of a header.
    explicit CListingFile(uint32_t nKeepMax) noexcept;

    uint32_t Read(void* pBuf, uint32_t nCount) override;
    void Write(const void* pBuf, uint32_t nCount) override;
    uint64_t Skip(uint64_t nCount) override;
    void Flush() override {}
    void Close() override {}
    uint64_t GetLength() const override { return m_nLength; }
    uint64_t GetPosition() const override { return m_nPosition; }

    // Back to the start, for reading what was written.
    void Rewind() noexcept;
    // Whether every byte of [nOffset, nOffset + nLength) was kept (true for a span that
    // is empty or lies past the end: the file has nothing there to leave out).
    bool Holds(uint64_t nOffset, uint64_t nLength) const noexcept;
    // Whether any write was left out.
    bool HasHoles() const noexcept { return m_bHasHoles; }

private:
    // A stretch of the image: kept bytes, from m_kept at nKept, or a hole.
    struct CRun {
        uint64_t nStart;   // its first byte's offset in the image
        uint64_t nLength;  // its bytes
        uint64_t nKept;    // where its bytes begin in m_kept; kHole for a hole
    };
    static constexpr uint64_t kHole = UINT64_MAX;

    // The run that holds the byte at nOffset, which lies inside the image.
    size_t RunAt(uint64_t nOffset) const noexcept;

    uint32_t m_nKeepMax;          // the longest write that is kept
    std::vector<uint8_t> m_kept;  // the kept bytes, back to back
    std::vector<CRun> m_runs;     // the image in order; adjacent kept writes share a run
    uint64_t m_nLength = 0;       // bytes of the image, holes included
    uint64_t m_nPosition = 0;     // where the next read or write happens
    size_t m_nRun = 0;            // reading: the run that holds m_nPosition, a guess
    bool m_bReading = false;      // Rewind() has run
    bool m_bHasHoles = false;
};

#endif  // SORVEL_CLASSLIB_LISTINGFILE_H
