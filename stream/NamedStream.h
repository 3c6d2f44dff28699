// CNamedStream: one named, versioned byte stream with a single cursor.
//
// The stream's content is its whole buffer: it keeps no count of the bytes written, and
// saving or copying a stream carries all of its capacity. Values are stored as their
// bare little-endian image, one after the other; a text is its characters and one 0
// byte. Reads and writes share the cursor.
//
// Invariants: m_nPosition <= m_nCapacity; m_pData holds m_nCapacity bytes (null only
// while the capacity is 0); buffer space that was never written holds 0 bytes, so a
// saved stream carries nothing of the process's memory. m_eBuffer says where the buffer
// came from: lent, the first buffer of a new stream, which lies inside the directory
// entry that holds the stream and is never freed by the stream; malloced, a buffer that
// writes grew to kReallocFrom bytes or more, from std::malloc and grown by std::realloc;
// owned, every other buffer, from new[].
//
// Why a lent first buffer: most streams stay small, and a stream whose 64 bytes lie in
// its entry costs one allocation, not two, and one cache line less apart from its name.
// The entry lives as long as the stream, so the lent bytes stay valid until the stream
// grows out of them, is given a new buffer or is destroyed, as any buffer does.
//
// Why two kinds: a buffer grown by doubling needs a larger block each time, beyond any
// the allocator has just freed, so a new block, a copy and a release of the old one
// would take fresh pages from the system for every growth of a large buffer and give
// them back soon after. realloc grows a large block where it lies (remapping its pages
// when it is mapped), as a growing byte array of any language's runtime does. Smaller
// buffers, and those given whole, stay with new[], where the allocation failures of the
// tests reach them.
//
// Writes make room first. A write whose room cannot be had (no memory, or a capacity
// beyond 32 bits) is dropped: buffer, capacity and cursor stay as they were. Reads never
// go past the buffer's end: a read that would cross it delivers the bytes that are
// there, fills the rest of a raw destination with zeros and leaves the cursor at the
// capacity; a text read that meets no 0 byte ends the text it delivers with one.
//
// The stream directory makes and destroys streams (stream/StreamDirectory.h); a stream
// lives inside its directory node, so it never moves while it is in the directory.
#ifndef SORVEL_STREAM_NAMEDSTREAM_H
#define SORVEL_STREAM_NAMEDSTREAM_H

#include <cstdint>
#include <cstring>
#include <utility>

#include "sorvel/ByteOrder.h"
#include "sorvel/StoreFormat.h"
#include "sorvel/String.h"
#include "sorvel/sorvel_c.h"

class CNamedStream {
public:
    // A stream without a buffer: capacity 0, cursor 0.
    CNamedStream(CString strName, int32_t nVersion) noexcept
        : m_strName(std::move(strName)),
          m_nVersion(nVersion),
          m_eBuffer(EBuffer::owned),
          m_pData(nullptr),
          m_nCapacity(0),
          m_nPosition(0) {}
    ~CNamedStream() { ReleaseBuffer(); }

    CNamedStream(const CNamedStream&) = delete;
    CNamedStream& operator=(const CNamedStream&) = delete;

    const CString& GetName() const noexcept { return m_strName; }
    int32_t GetVersion() const noexcept { return m_nVersion; }
    uint32_t GetCapacity() const noexcept { return m_nCapacity; }
    uint32_t GetPosition() const noexcept { return m_nPosition; }
    // The whole buffer, GetCapacity() bytes; valid until the stream next grows, is
    // given a new buffer or is destroyed.
    const uint8_t* GetData() const noexcept { return m_pData; }

    // REQUIRES: the stream is in no directory, whose order its name decides (a record
    // being loaded gets its name this way).
    void SetName(CString strName) noexcept { m_strName = std::move(strName); }
    // No rule is checked here; the store keeps versions from going down.
    void SetVersion(int32_t nVersion) noexcept { m_nVersion = nVersion; }
    void Rewind() noexcept { m_nPosition = 0; }

    // Gives a stream without a buffer the nCapacity bytes at pb, cleared, as its buffer.
    // REQUIRES: pb lies in the memory that holds the stream (its directory entry), so
    // that the bytes live exactly as long as the stream; the stream never frees them.
    void LendBuffer(uint8_t* pb, uint32_t nCapacity) noexcept;
    // The same for a loaded record's bytes, which Fill writes at once: the nCapacity
    // bytes at pb are not cleared. Even 0 bytes are lent: a buffer of no bytes is still
    // a buffer, which hosts tell from none by its address. REQUIRES: as for LendBuffer,
    // and Fill of nCapacity bytes comes next.
    void LendForFill(uint8_t* pb, uint32_t nCapacity) noexcept {
        ReleaseBuffer();
        m_pData = pb;
        m_eBuffer = EBuffer::lent;
        m_nCapacity = nCapacity;
        m_nPosition = 0;
    }
    // The buffer becomes a copy of the nCount bytes at pSource (which may lie inside
    // the current buffer), capacity nCount, cursor 0. Raises std::bad_alloc, leaving
    // the stream as it was.
    void SetBuffer(const void* pSource, uint32_t nCount);
    // The buffer becomes exactly nSize bytes taken from read(void* p, uint32_t n), which
    // delivers n bytes or raises; cursor 0. nKnown is how many of them the data is known
    // to hold, kUnknownCount when it cannot tell. A buffer of nSize bytes lent for the
    // purpose (LendForFill) is filled where it lies. Otherwise the buffer is allocated
    // once when the size is at most kFirstReadPiece or the data is known to hold it all;
    // else it grows in doubling pieces as the bytes arrive, the first of at most
    // nKnown + 1 bytes, so that a size the data does not back costs memory in step with
    // the data. Whatever read or the allocator raises comes through; the stream then
    // holds some bytes and must not be used but destroyed.
    static constexpr uint64_t kUnknownCount = UINT64_MAX;
    template <typename Read>
    void Fill(uint32_t nSize, uint64_t nKnown, Read&& read);

    // Writes nCount bytes at the cursor, growing the buffer as the rule says.
    void WriteBytes(const void* pSource, uint32_t nCount) noexcept {
        if (!EnsureRoom(nCount)) return;
        if (nCount != 0) std::memcpy(m_pData + m_nPosition, pSource, nCount);
        m_nPosition += nCount;
    }
    // The characters and the terminating 0 byte.
    void WriteText(const char* pszText) noexcept {
        WriteBytes(pszText, static_cast<uint32_t>(std::strlen(pszText)) + 1);
    }
    // The characters and the 0 byte that ends every CString.
    void WriteString(const CString& str) noexcept {
        WriteBytes(str.GetString(), str.GetLength() + 1);
    }

    // The fast paths of fixed-width writes and reads, for callers that keep the rest
    // out of line: true when the value was written (with room left after it, as the
    // growth rule demands) or read (wholly inside the buffer); false, changing nothing,
    // when the write needs the buffer to grow or the read would cross its end. The slow
    // way is WriteBytes or ReadBytes of the value's image.
    // The cursor is read once and stored before the value moves: a store through a
    // byte or value pointer could otherwise alias it and force a reload, lengthening
    // the chain from one call to the next.
    template <typename T>
    bool TryWriteValue(T n) noexcept {
        uint32_t nPosition = m_nPosition;
        if (sizeof n >= m_nCapacity - nPosition) return false;
        m_nPosition = nPosition + static_cast<uint32_t>(sizeof n);
        sorvel::StoreLittleEndian(m_pData + nPosition, n);
        return true;
    }
    template <typename T>
    bool TryReadValue(T* pn) noexcept {
        uint32_t nPosition = m_nPosition;
        if (sizeof(T) > m_nCapacity - nPosition) return false;
        T n = sorvel::LoadLittleEndian<T>(m_pData + nPosition);
        m_nPosition = nPosition + static_cast<uint32_t>(sizeof(T));
        *pn = n;
        return true;
    }

    // Copies min(nCount, bytes left) bytes to pDest, advances past them and returns
    // how many were copied.
    uint32_t ReadAvailable(void* pDest, uint32_t nCount) noexcept {
        uint32_t nLeft = m_nCapacity - m_nPosition;
        if (nCount > nLeft) nCount = nLeft;
        if (nCount != 0) std::memcpy(pDest, m_pData + m_nPosition, nCount);
        m_nPosition += nCount;
        return nCount;
    }
    // nCount bytes, zeros where the buffer ends first.
    void ReadBytes(void* pDest, uint32_t nCount) noexcept {
        uint32_t nGot = ReadAvailable(pDest, nCount);
        if (nGot != nCount) std::memset(static_cast<uint8_t*>(pDest) + nGot, 0, nCount - nGot);
    }
    // The bytes up to and including the first 0 byte; REQUIRES a destination that holds
    // them.
    void ReadText(char* pszDest) noexcept;
    // The text up to the first 0 byte, which the cursor then passes.
    void ReadString(CString& str);

    // The capacity the growth rule gives a write of nCount bytes at nPosition in a
    // buffer of nCapacity, as the C interface states it for hosts (one definition, so
    // that what they compute is what the stream does). In 64 bits: a write whose
    // capacity does not fit in 32 bits is dropped.
    static uint64_t GrownCapacity(uint32_t nCapacity, uint32_t nPosition,
                                  uint32_t nCount) noexcept {
        return SorvelGrownCapacity(nCapacity, nPosition, nCount);
    }

    // Growths to this capacity or more take their memory from std::realloc.
    static constexpr uint64_t kReallocFrom = 64 * 1024;

private:
    // 1 when nCount bytes can be written at the cursor, growing the buffer if needed;
    // 0 when the larger buffer cannot be had. The room test is strict: a write that
    // exactly fills the free room still grows the buffer. REQUIRES: after 1, the caller
    // writes the nCount bytes at once: a grown buffer clears only the space beyond them.
    int EnsureRoom(uint32_t nCount) noexcept {
        return nCount < m_nCapacity - m_nPosition ? 1 : Grow(nCount);
    }
    // Makes the capacity nCapacity for a buffer being filled: the first nFilled bytes
    // are kept and the rest is not cleared, since Fill writes it at once. Raises
    // std::bad_alloc, leaving the stream as it was.
    void ReserveForFill(uint32_t nCapacity, uint32_t nFilled);
    // Length of the text at the cursor and whether a 0 byte ends it inside the buffer.
    uint32_t MeasureText(bool* pbTerminated) const noexcept;
    // The slow path of EnsureRoom.
    int Grow(uint32_t nCount) noexcept;
    // Frees the buffer the way it was allocated, unless it was lent; m_pData and
    // m_eBuffer are then stale.
    void ReleaseBuffer() noexcept;

    enum class EBuffer : uint8_t { owned, malloced, lent };

    CString m_strName;     // the stream's name, which keys it in its directory
    int32_t m_nVersion;    // version stamp
    EBuffer m_eBuffer;     // where m_pData came from, and so how it is freed
    uint8_t* m_pData;      // the buffer, m_nCapacity bytes, owned unless lent
    uint32_t m_nCapacity;  // size of the buffer
    uint32_t m_nPosition;  // the cursor, at most m_nCapacity
};

template <typename Read>
void CNamedStream::Fill(uint32_t nSize, uint64_t nKnown, Read&& read) {
    using sorvel::format::kFirstReadPiece;
    m_nPosition = 0;
    if (m_eBuffer == EBuffer::lent && m_nCapacity == nSize) {
        read(m_pData, nSize);
        return;
    }
    uint32_t nHave = 0;
    for (;;) {
        uint32_t nTarget = nSize;
        if (nSize > kFirstReadPiece && (nKnown == kUnknownCount || nKnown < nSize)) {
            // The first piece is one byte more than the data is known to hold, so that
            // a claim it cannot back fails on that byte, not after a large allocation.
            uint64_t nFirst = nKnown < kFirstReadPiece ? nKnown + 1 : kFirstReadPiece;
            uint64_t nNext = nHave == 0 ? nFirst : 2 * static_cast<uint64_t>(nHave);
            if (nNext < nSize) nTarget = static_cast<uint32_t>(nNext);
        }
        ReserveForFill(nTarget, nHave);
        read(m_pData + nHave, nTarget - nHave);
        nHave = nTarget;
        if (nHave == nSize) return;
    }
}

#endif  // SORVEL_STREAM_NAMEDSTREAM_H
