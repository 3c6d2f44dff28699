// CString: the class-library layer's string of 8-bit characters.
//
// A CString holds a length and that many bytes, always followed by one 0 byte, so that
// GetString() can be handed to anything that takes a NUL-terminated text. It may hold 0
// bytes inside when it is made with an explicit length; GetLength() counts them, and
// NUL-terminated consumers see only the part before the first one.
//
// Representation (part of the layer's binary interface, 16 bytes): strings of up to 15
// characters live inside the object; longer ones live in a heap block owned by the
// object and allocated and released inside the layer's shared library, so a string made
// on one side of the module boundary can be destroyed on the other. A copy is a deep
// copy; there is no sharing between strings.
//
// Raises std::bad_alloc when memory for a long string cannot be had, and
// std::length_error for a length that does not fit in 32 bits.
#ifndef SORVEL_STRING_H
#define SORVEL_STRING_H

#include <cstdint>
#include <cstring>

#include "sorvel/Export.h"

class SORVEL_CLASSLIB_API CString {
public:
    // The empty string.
    CString() noexcept { InitEmpty(); }
    // A copy of the NUL-terminated text; a null pointer gives the empty string.
    CString(const char* psz);  // NOLINT(google-explicit-constructor): a text is a string
    // A copy of nLength bytes at pch, which may include 0 bytes.
    CString(const char* pch, uint32_t nLength);
    CString(const CString& strOther);
    CString(CString&& strOther) noexcept;
    ~CString() {
        if (IsHeap()) FreeHeap();
    }

    CString& operator=(const CString& strOther);
    CString& operator=(CString&& strOther) noexcept;
    CString& operator=(const char* psz);

    // The number of characters, 0 bytes inside included.
    uint32_t GetLength() const noexcept {
        if (IsHeap()) {
            uint32_t nLength;
            std::memcpy(&nLength, m_achData + kHeapLengthOffset, sizeof nLength);
            return nLength;
        }
        return kInlineCapacity - static_cast<uint8_t>(m_achData[kTagOffset]);
    }
    // The characters, followed by a 0 byte. Valid until the string next changes.
    const char* GetString() const noexcept { return IsHeap() ? HeapPointer() : m_achData; }
    bool IsEmpty() const noexcept { return GetLength() == 0; }

    // Makes the string empty and releases a heap block.
    void Empty() noexcept;

    // Compares the NUL-terminated texts of this string and psz as unsigned bytes, a
    // proper prefix first: negative, 0 or positive, as strcmp does.
    int Compare(const char* psz) const noexcept { return std::strcmp(GetString(), psz); }

    // Makes the length nLength, keeping the first min(old, new) characters, and returns
    // the characters for writing. Characters beyond the old length are 0; the byte after
    // the last one stays 0. The pointer is valid until the string next changes.
    char* GetBufferSetLength(uint32_t nLength);

    // Length and bytes equal (0 bytes inside included).
    friend bool operator==(const CString& a, const CString& b) noexcept {
        uint32_t n = a.GetLength();
        return n == b.GetLength() && std::memcmp(a.GetString(), b.GetString(), n) == 0;
    }
    friend bool operator!=(const CString& a, const CString& b) noexcept { return !(a == b); }

private:
    static constexpr uint32_t kInlineCapacity = 15;
    static constexpr uint32_t kHeapLengthOffset = 8;
    static constexpr uint32_t kTagOffset = 15;
    // The last byte holds kInlineCapacity - length for an inline string, so a string of
    // exactly 15 characters ends with a 0 there; a heap string has kHeapTag there.
    static constexpr uint8_t kHeapTag = 0x80;

    bool IsHeap() const noexcept { return static_cast<uint8_t>(m_achData[kTagOffset]) == kHeapTag; }
    char* HeapPointer() const noexcept {
        char* pch;
        std::memcpy(&pch, m_achData, sizeof pch);
        return pch;
    }
    void InitEmpty() noexcept {
        std::memset(m_achData, 0, sizeof m_achData);
        m_achData[kTagOffset] = static_cast<char>(kInlineCapacity);
    }
    void Init(const char* pch, uint32_t nLength);
    void FreeHeap() noexcept;

    alignas(8) char m_achData[16];
};

static_assert(sizeof(CString) == 16, "CString's size is part of the layer's binary interface");

#endif  // SORVEL_STRING_H
