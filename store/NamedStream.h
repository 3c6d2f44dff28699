// CNamedStream: one named, versioned byte stream with a single cursor.
//
// The stream's content is its whole buffer: it keeps no count of the bytes written, and
// saving or copying a stream carries all m_nCapacity bytes. Values are stored as their
// bare little-endian image, one after the other; a text is its characters and one 0
// byte. Reads and writes share the cursor m_nPosition.
//
// Invariants: m_nPosition <= m_nCapacity; m_pData holds m_nCapacity bytes, owned by the
// stream; buffer space that was never written holds 0 bytes, so a saved stream carries
// nothing of the process's memory.
//
// Writes make room first (EnsureRoom). A write whose room cannot be had (no memory, or a
// capacity beyond 32 bits) is dropped: buffer, capacity and cursor stay as they were.
// Reads never go past the buffer's end: a read that would cross it delivers the bytes
// that are there, fills the rest of a fixed-width or raw destination with zeros and
// leaves the cursor at the capacity; a text read that meets no 0 byte ends the text it
// delivers with one.
//
// The fields are public: the store, the store archive and the store transfer read and
// set them directly. The stream is owned by the directory node that holds it.
#ifndef SORVEL_STORE_NAMEDSTREAM_H
#define SORVEL_STORE_NAMEDSTREAM_H

#include <cstdint>
#include <cstring>

#include "sorvel/ByteOrder.h"
#include "sorvel/String.h"

class CNamedStream {
public:
    static constexpr int32_t kInitialVersion = 1;
    static constexpr uint32_t kInitialCapacity = 64;

    // A stream named pszName with a cleared buffer of nCapacity bytes and its cursor at
    // 0, or null when the stream or its buffer cannot be allocated. A long name that
    // cannot be copied raises std::bad_alloc.
    static CNamedStream* Create(const char* pszName, int32_t nVersion, uint32_t nCapacity);
    ~CNamedStream();

    CNamedStream(const CNamedStream&) = delete;
    CNamedStream& operator=(const CNamedStream&) = delete;

    void Rewind() noexcept { m_nPosition = 0; }
    // No rule is checked here; the store keeps versions from going down.
    void SetVersion(int32_t nVersion) noexcept { m_nVersion = nVersion; }
    // The buffer becomes a copy of the nCount bytes at pSource (which may lie inside
    // the current buffer), capacity nCount, cursor 0. Raises std::bad_alloc, leaving
    // the stream as it was.
    void SetBuffer(const void* pSource, uint32_t nCount);
    // Makes the capacity nCapacity for a buffer that is being filled piece by piece as
    // data arrives: the first nFilled bytes are kept, the rest is not cleared, since the
    // caller writes it at once; the cursor is held at or below the new capacity.
    // REQUIRES: nFilled <= min(nCapacity, m_nCapacity), and the caller fills bytes
    // nFilled to nCapacity before the stream is used, or destroys the stream. Raises
    // std::bad_alloc, leaving the stream as it was.
    void ReserveForFill(uint32_t nCapacity, uint32_t nFilled);

    // 1 when nCount bytes can be written at the cursor, growing the buffer if needed;
    // 0 when the larger buffer cannot be had. The room test is strict: a write that
    // exactly fills the free room still grows the buffer.
    int EnsureRoom(uint32_t nCount) noexcept {
        return nCount < m_nCapacity - m_nPosition ? 1 : Grow(nCount);
    }

    void WriteBytes(const void* pSource, uint32_t nCount) noexcept {
        if (!EnsureRoom(nCount)) return;
        if (nCount != 0) std::memcpy(m_pData + m_nPosition, pSource, nCount);
        m_nPosition += nCount;
    }
    void WriteByte(uint8_t n) noexcept { WriteValue(n); }
    void WriteWord(uint16_t n) noexcept { WriteValue(n); }
    void WriteDWord(uint32_t n) noexcept { WriteValue(n); }
    void WriteQWord(uint64_t n) noexcept { WriteValue(n); }
    // The characters and the terminating 0 byte.
    void WriteText(const char* pszText) noexcept {
        WriteBytes(pszText, static_cast<uint32_t>(std::strlen(pszText)) + 1);
    }
    // The characters and the 0 byte that ends every CString.
    void WriteString(CString str) noexcept { WriteBytes(str.GetString(), str.GetLength() + 1); }

    // The fast paths of the fixed-width writes and reads, for callers that keep the
    // rest out of line: true when the value was written (with room left after it, as
    // EnsureRoom demands) or read (wholly inside the buffer); false, changing nothing,
    // when the write needs the buffer to grow or the read would cross its end.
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
    void ReadBytes(void* pDest, uint32_t nCount) noexcept {
        uint32_t nGot = ReadAvailable(pDest, nCount);
        if (nGot != nCount) std::memset(static_cast<uint8_t*>(pDest) + nGot, 0, nCount - nGot);
    }
    void ReadByte(uint8_t* pn) noexcept { ReadValue(pn); }
    void ReadWord(uint16_t* pn) noexcept { ReadValue(pn); }
    void ReadDWord(uint32_t* pn) noexcept { ReadValue(pn); }
    void ReadQWord(uint64_t* pn) noexcept { ReadValue(pn); }
    // The bytes up to and including the first 0 byte; REQUIRES a destination that holds
    // them.
    void ReadText(char* pszDest) noexcept;
    // The text up to the first 0 byte, which the cursor then passes.
    void ReadString(CString& str);

    CString m_strName;     // the stream's name; the directory keys it by a copy
    int32_t m_nVersion;    // version stamp, 1 when made
    uint8_t* m_pData;      // the buffer, m_nCapacity bytes, owned
    uint32_t m_nCapacity;  // size of the buffer
    uint32_t m_nPosition;  // the cursor, at most m_nCapacity

private:
    CNamedStream(const char* pszName, int32_t nVersion, uint8_t* pData, uint32_t nCapacity);

    template <typename T>
    void WriteValue(T n) noexcept {
        uint8_t ab[sizeof n];
        sorvel::StoreLittleEndian(ab, n);
        WriteBytes(ab, sizeof n);
    }
    template <typename T>
    void ReadValue(T* pn) noexcept {
        // A value wholly inside the buffer is one load; only one that crosses the end
        // goes the zero-filling way.
        if (TryReadValue(pn)) return;
        uint8_t ab[sizeof(T)];
        ReadPastEnd(ab, sizeof ab);
        *pn = sorvel::LoadLittleEndian<T>(ab);
    }
    // A read that crosses the buffer's end: ReadBytes, kept out of the inline paths.
    void ReadPastEnd(void* pDest, uint32_t nCount) noexcept;
    // Length of the text at the cursor and whether a 0 byte ends it inside the buffer.
    uint32_t MeasureText(bool* pbTerminated) const noexcept;
    // The slow path of EnsureRoom.
    int Grow(uint32_t nCount) noexcept;
};

#endif  // SORVEL_STORE_NAMEDSTREAM_H
