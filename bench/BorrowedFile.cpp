/*
 * Serves reads and skips from one position that never passes the length, so the bytes left cannot
 * wrap below zero.
 */
#include "bench/BorrowedFile.h"

#include <cerrno>
#include <cstring>

uint32_t CBorrowedFile::Read(void* pBuf, uint32_t nCount) {
    uint64_t nLeft = m_nLength - m_nPosition;
    // With 10 bytes left, a request for 16 gets 10 and the next gets 0.
    uint32_t nGot = nCount < nLeft ? nCount : static_cast<uint32_t>(nLeft);
    if (nGot != 0) std::memcpy(pBuf, m_pData + m_nPosition, nGot);
    m_nPosition += nGot;
    return nGot;
}

void CBorrowedFile::Write(const void* /*pBuf*/, uint32_t /*nCount*/) {
    throw CFileException("cannot write to", EBADF, "a borrowed image");
}

uint64_t CBorrowedFile::Skip(uint64_t nCount) {
    uint64_t nLeft = m_nLength - m_nPosition;
    uint64_t nSkip = nCount < nLeft ? nCount : nLeft;
    m_nPosition += nSkip;
    return nSkip;
}

void CBorrowedFile::Flush() {}

// Position and bytes stay as they are, so reading can go on after a close.
void CBorrowedFile::Close() {}

uint64_t CBorrowedFile::GetLength() const {
    return m_nLength;
}

uint64_t CBorrowedFile::GetPosition() const {
    return m_nPosition;
}
