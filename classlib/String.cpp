/*
 * Implements a string that keeps short text inside the object and longer text in a heap block that
 * it owns. The array m_achData serves both forms, holding either the characters or the block's
 * pointer and length, and the byte at kTagOffset tells which. Assigning from another string or a
 * pointer builds a full copy first and then moves it in, so a failed allocation leaves the target
 * as it was.
 */
#include "sorvel/String.h"

#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace {

uint32_t CheckedLength(size_t nLength) {
    if (nLength > std::numeric_limits<uint32_t>::max())
        throw std::length_error("a CString holds at most 4294967295 characters");
    return static_cast<uint32_t>(nLength);
}

}  // namespace

CString::CString(const char* psz) {
    InitEmpty();
    if (psz != nullptr) Init(psz, CheckedLength(std::strlen(psz)));
}

CString::CString(const char* pch, uint32_t nLength) {
    InitEmpty();
    Init(pch, nLength);
}

CString::CString(const CString& strOther) {
    InitEmpty();
    Init(strOther.GetString(), strOther.GetLength());
}

// The bytes are taken over whole in either form, so a heap block changes owner with its pointer.
// The source must then be made empty, or both strings would own the same block.
CString::CString(CString&& strOther) noexcept {
    std::memcpy(m_achData, strOther.m_achData, sizeof m_achData);
    strOther.InitEmpty();
}

CString& CString::operator=(const CString& strOther) {
    if (this != &strOther) {
        CString strCopy(strOther);  // may throw; this string is untouched then
        *this = std::move(strCopy);
    }
    return *this;
}

CString& CString::operator=(CString&& strOther) noexcept {
    if (this != &strOther) {
        if (IsHeap()) FreeHeap();
        std::memcpy(m_achData, strOther.m_achData, sizeof m_achData);
        strOther.InitEmpty();
    }
    return *this;
}

CString& CString::operator=(const char* psz) {
    // psz may point into this string's own characters: copy before releasing them.
    CString strCopy(psz);
    *this = std::move(strCopy);
    return *this;
}

void CString::Empty() noexcept {
    if (IsHeap()) FreeHeap();
    InitEmpty();
}

// Sets the length to nLength and returns the characters for writing: the old ones are kept as far
// as they fit, added ones are 0, and a terminator follows. A length above kInlineCapacity takes a
// new block even when the string shrinks, so earlier pointers into the text no longer hold.
char* CString::GetBufferSetLength(uint32_t nLength) {
    uint32_t nOld = GetLength();
    if (nLength <= kInlineCapacity) {
        if (IsHeap()) {
            // The block's pointer lies in m_achData itself, so the characters go by way of achKeep
            // while the array is reset. A heap string is longer than kInlineCapacity, so there are
            // always nLength characters to copy.
            char* pchHeap = HeapPointer();
            char achKeep[kInlineCapacity];
            std::memcpy(achKeep, pchHeap, nLength);
            delete[] pchHeap;
            InitEmpty();
            std::memcpy(m_achData, achKeep, nLength);
        } else if (nLength > nOld) {
            std::memset(m_achData + nOld, 0, nLength - nOld);
        }
        m_achData[nLength] = '\0';
        // The inline length is stored as the room left, so a full string has the tag 0.
        m_achData[kTagOffset] = static_cast<char>(kInlineCapacity - nLength);
        return m_achData;
    }
    // Allocated and filled before the old block is released: GetString() still reads the old
    // characters below, and if new raises, the string is unchanged.
    char* pchNew = new char[static_cast<size_t>(nLength) + 1];
    uint32_t nKeep = nOld < nLength ? nOld : nLength;
    std::memcpy(pchNew, GetString(), nKeep);
    // The extra byte is the terminator: growing from 100 to 150 characters clears 51 bytes.
    std::memset(pchNew + nKeep, 0, static_cast<size_t>(nLength) - nKeep + 1);
    if (IsHeap()) delete[] HeapPointer();
    std::memcpy(m_achData, &pchNew, sizeof pchNew);
    std::memcpy(m_achData + kHeapLengthOffset, &nLength, sizeof nLength);
    m_achData[kTagOffset] = static_cast<char>(kHeapTag);
    return pchNew;
}

// REQUIRES: this string is empty and inline.
void CString::Init(const char* pch, uint32_t nLength) {
    if (nLength <= kInlineCapacity) {
        if (nLength != 0) std::memcpy(m_achData, pch, nLength);
        m_achData[nLength] = '\0';
        m_achData[kTagOffset] = static_cast<char>(kInlineCapacity - nLength);
        return;
    }
    char* pchHeap = new char[static_cast<size_t>(nLength) + 1];
    std::memcpy(pchHeap, pch, nLength);
    pchHeap[nLength] = '\0';
    std::memcpy(m_achData, &pchHeap, sizeof pchHeap);
    std::memcpy(m_achData + kHeapLengthOffset, &nLength, sizeof nLength);
    m_achData[kTagOffset] = static_cast<char>(kHeapTag);
}

void CString::FreeHeap() noexcept {
    delete[] HeapPointer();
}
