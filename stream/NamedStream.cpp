#include "stream/NamedStream.h"

#include <cstdlib>
#include <new>

// The growth rule's first capacity is the format's own: the C interface's copy, which
// hosts use to know a stream's room without asking, cannot drift.
static_assert(SORVEL_NEW_STREAM_CAPACITY == sorvel::format::kNewStreamCapacity,
              "sorvel_c.h's SORVEL_NEW_STREAM_CAPACITY is StoreFormat.h's kNewStreamCapacity");

void CNamedStream::LendBuffer(uint8_t* pb, uint32_t nCapacity) noexcept {
    ReleaseBuffer();
    std::memset(pb, 0, nCapacity);
    m_pData = pb;
    m_eBuffer = EBuffer::lent;
    m_nCapacity = nCapacity;
    m_nPosition = 0;
}

void CNamedStream::SetBuffer(const void* pSource, uint32_t nCount) {
    // The new buffer is filled before the old one goes, so pSource may lie inside it.
    uint8_t* pData = new uint8_t[nCount];
    if (nCount != 0) std::memcpy(pData, pSource, nCount);
    ReleaseBuffer();
    m_pData = pData;
    m_eBuffer = EBuffer::owned;
    m_nCapacity = nCount;
    m_nPosition = 0;
}

void CNamedStream::ReserveForFill(uint32_t nCapacity, uint32_t nFilled) {
    uint8_t* pData = new uint8_t[nCapacity];
    if (nFilled != 0) std::memcpy(pData, m_pData, nFilled);
    ReleaseBuffer();
    m_pData = pData;
    m_eBuffer = EBuffer::owned;
    m_nCapacity = nCapacity;
    if (m_nPosition > nCapacity) m_nPosition = nCapacity;
}

int CNamedStream::Grow(uint32_t nCount) noexcept {
    uint64_t nNew = GrownCapacity(m_nCapacity, m_nPosition, nCount);
    if (nNew > UINT32_MAX) return 0;
    uint8_t* pData;
    if (m_eBuffer == EBuffer::malloced) {
        // On failure the old block stays as it was, and so does the stream.
        pData = static_cast<uint8_t*>(std::realloc(m_pData, nNew));
        if (pData == nullptr) return 0;
    } else {
        pData = nNew >= kReallocFrom ? static_cast<uint8_t*>(std::malloc(nNew))
                                     : new (std::nothrow) uint8_t[nNew];
        if (pData == nullptr) return 0;
        if (m_nCapacity != 0) std::memcpy(pData, m_pData, m_nCapacity);
        ReleaseBuffer();
        m_eBuffer = nNew >= kReallocFrom ? EBuffer::malloced : EBuffer::owned;
    }
    // The write that asked for the room covers everything from the old end up to its
    // own end (it did not fit before); only what lies beyond it is cleared here.
    uint64_t nWritten = static_cast<uint64_t>(m_nPosition) + nCount;
    std::memset(pData + nWritten, 0, nNew - nWritten);
    m_pData = pData;
    m_nCapacity = static_cast<uint32_t>(nNew);
    return 1;
}

void CNamedStream::ReleaseBuffer() noexcept {
    switch (m_eBuffer) {
        case EBuffer::owned:
            delete[] m_pData;
            break;
        case EBuffer::malloced:
            std::free(m_pData);
            break;
        case EBuffer::lent:
            break;
    }
}

uint32_t CNamedStream::MeasureText(bool* pbTerminated) const noexcept {
    uint32_t nLeft = m_nCapacity - m_nPosition;
    const void* pEnd = nLeft != 0 ? std::memchr(m_pData + m_nPosition, 0, nLeft) : nullptr;
    *pbTerminated = pEnd != nullptr;
    return pEnd != nullptr
               ? static_cast<uint32_t>(static_cast<const uint8_t*>(pEnd) - (m_pData + m_nPosition))
               : nLeft;
}

void CNamedStream::ReadText(char* pszDest) noexcept {
    bool bTerminated;
    uint32_t nLength = MeasureText(&bTerminated);
    if (nLength != 0) std::memcpy(pszDest, m_pData + m_nPosition, nLength);
    pszDest[nLength] = '\0';
    m_nPosition += nLength + (bTerminated ? 1 : 0);
}

void CNamedStream::ReadString(CString& str) {
    bool bTerminated;
    uint32_t nLength = MeasureText(&bTerminated);
    str = CString(reinterpret_cast<const char*>(m_pData + m_nPosition), nLength);
    m_nPosition += nLength + (bTerminated ? 1 : 0);
}
