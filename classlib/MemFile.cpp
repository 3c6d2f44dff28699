/*
 * Keeps a file's bytes in one malloc'ed block that grows as writes pass its end. Reading, writing
 * and skipping share a single position, so a Write() after a Read() goes on where the read
 * stopped. Read() and Skip() stop at the length, and Write() raises the length when it ends beyond
 * it.
 */
#include "sorvel/MemFile.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr uint64_t kMinCapacity = 256;

}  // namespace

CMemFile::CMemFile() noexcept : m_pBuffer(nullptr), m_nLength(0), m_nCapacity(0), m_nPosition(0) {}

// Copies the bytes, so the caller keeps its own. The position starts at 0, so a Write() made first
// replaces the copy from its start and does not append.
CMemFile::CMemFile(const uint8_t* pData, uint64_t nLength)
    : m_pBuffer(nullptr), m_nLength(0), m_nCapacity(0), m_nPosition(0) {
    if (nLength == 0) return;
    if (nLength > SIZE_MAX) throw std::bad_alloc();
    m_pBuffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(nLength)));
    if (m_pBuffer == nullptr) throw std::bad_alloc();
    std::memcpy(m_pBuffer, pData, static_cast<size_t>(nLength));
    m_nLength = nLength;
    m_nCapacity = nLength;
}

CMemFile::~CMemFile() {
    std::free(m_pBuffer);
}

uint32_t CMemFile::Read(void* pBuf, uint32_t nCount) {
    uint64_t nLeft = m_nLength - m_nPosition;
    uint32_t nGot = nCount < nLeft ? nCount : static_cast<uint32_t>(nLeft);
    if (nGot != 0) std::memcpy(pBuf, m_pBuffer + m_nPosition, nGot);
    m_nPosition += nGot;
    return nGot;
}

void CMemFile::Write(const void* pBuf, uint32_t nCount) {
    if (nCount == 0) return;
    uint64_t nEnd = m_nPosition + nCount;
    // A first write that ends at 1000 takes the capacity from 256 through 512 to 1024; a file made
    // from 300 bytes grows to 600.
    if (nEnd > m_nCapacity) {
        // Geometric growth: realloc mostly extends in place, and storing n bytes moves
        // each byte a bounded number of times.
        uint64_t nNew = m_nCapacity < kMinCapacity ? kMinCapacity : m_nCapacity;
        while (nNew < nEnd) nNew *= 2;
        if (nNew > SIZE_MAX) throw std::bad_alloc();
        // The result goes into p first: when realloc fails the old block still stands, so the file
        // keeps its bytes, length and position as bad_alloc is raised.
        void* p = std::realloc(m_pBuffer, static_cast<size_t>(nNew));
        if (p == nullptr) throw std::bad_alloc();
        m_pBuffer = static_cast<uint8_t*>(p);
        m_nCapacity = nNew;
    }
    std::memcpy(m_pBuffer + m_nPosition, pBuf, nCount);
    m_nPosition = nEnd;
    if (nEnd > m_nLength) m_nLength = nEnd;
}

uint64_t CMemFile::Skip(uint64_t nCount) {
    uint64_t nLeft = m_nLength - m_nPosition;
    uint64_t nSkip = nCount < nLeft ? nCount : nLeft;
    m_nPosition += nSkip;
    return nSkip;
}

void CMemFile::Flush() {}

// The bytes stay readable through GetData() after the file is closed.
void CMemFile::Close() {}

uint64_t CMemFile::GetLength() const {
    return m_nLength;
}

uint64_t CMemFile::GetPosition() const {
    return m_nPosition;
}
