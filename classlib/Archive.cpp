#include "sorvel/Archive.h"

#include "sorvel/StoreFormat.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

using sorvel::format::kFirstReadPiece;
using sorvel::format::kMarker16;
using sorvel::format::kMarker32;
using sorvel::format::kUndefinedMarker;

namespace {

// The archive is known to hold nCount more bytes: its buffer and what its file has left
// cover them. False when they do not, or when the file cannot tell (a pipe).
bool IsBacked(const CArchive& ar, uint32_t nCount) noexcept {
    uint32_t nBuffered = ar.GetBufferedCount();
    if (nCount <= nBuffered) return true;
    try {
        const CFile* pFile = ar.GetFile();
        uint64_t nLength = pFile->GetLength();
        uint64_t nPosition = pFile->GetPosition();
        return nPosition <= nLength && nLength - nPosition >= nCount - nBuffered;
    } catch (...) {  // a file that cannot tell its length or place backs nothing
        return false;
    }
}

}  // namespace

CArchive::CArchive(CFile* pFile, uint32_t nMode, uint32_t nBufferSize)
    : m_pFile(pFile),
      m_nMode(nMode),
      m_nBufSize(nBufferSize != 0 ? nBufferSize : 1),
      m_lpBufStart(new uint8_t[m_nBufSize]),
      m_lpBufCur(m_lpBufStart),
      m_lpBufMax(IsLoading() ? m_lpBufStart : m_lpBufStart + m_nBufSize),
      m_nBufOffset(0),
      m_bClosed(false) {}

CArchive::~CArchive() {
    if (IsStoring() && !m_bClosed) {
        try {
            Flush();
        } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor cannot report
        }
    }
    delete[] m_lpBufStart;
}

uint64_t CArchive::GetPosition() const noexcept {
    return m_nBufOffset + static_cast<uint64_t>(m_lpBufCur - m_lpBufStart);
}

void CArchive::CheckStoring() const {
    if (m_bClosed)
        throw CArchiveException(CArchiveException::none, GetPosition(),
                                "the archive is used after Close()");
    if (IsLoading()) throw CArchiveException(CArchiveException::readOnly, GetPosition());
}

void CArchive::CheckLoading() const {
    if (m_bClosed)
        throw CArchiveException(CArchiveException::none, GetPosition(),
                                "the archive is used after Close()");
    if (IsStoring()) throw CArchiveException(CArchiveException::writeOnly, GetPosition());
}

void CArchive::Flush() {
    if (IsLoading() || m_bClosed) return;
    uint32_t nCount = static_cast<uint32_t>(m_lpBufCur - m_lpBufStart);
    if (nCount == 0) return;
    // The buffer is emptied before the file sees it: when the file fails, the bytes are
    // lost once, and an unclosed archive's destructor does not hand them over again.
    m_nBufOffset += nCount;
    m_lpBufCur = m_lpBufStart;
    m_pFile->Write(m_lpBufStart, nCount);
}

uint32_t CArchive::FillSome(uint32_t nBytesNeeded) {
    if (nBytesNeeded > m_nBufSize) nBytesNeeded = m_nBufSize;
    uint32_t nAvailable = static_cast<uint32_t>(m_lpBufMax - m_lpBufCur);
    if (nAvailable >= nBytesNeeded) return nAvailable;
    if (m_lpBufCur != m_lpBufStart) {
        if (nAvailable != 0) std::memmove(m_lpBufStart, m_lpBufCur, nAvailable);
        m_nBufOffset += static_cast<uint64_t>(m_lpBufCur - m_lpBufStart);
        m_lpBufCur = m_lpBufStart;
        m_lpBufMax = m_lpBufStart + nAvailable;
    }
    while (nAvailable < nBytesNeeded) {
        uint32_t nGot = m_pFile->Read(m_lpBufMax, m_nBufSize - nAvailable);
        if (nGot == 0) break;
        m_lpBufMax += nGot;
        nAvailable += nGot;
    }
    return nAvailable;
}

void CArchive::FillBuffer(uint32_t nBytesNeeded) {
    CheckLoading();
    if (nBytesNeeded > m_nBufSize) nBytesNeeded = m_nBufSize;
    if (FillSome(nBytesNeeded) < nBytesNeeded)
        throw CArchiveException(CArchiveException::endOfFile, GetPosition());
}

void CArchive::PutSlow(const uint8_t* pb, uint32_t nCount) {
    CheckStoring();
    if (nCount <= m_nBufSize) {
        // The value fits an empty buffer: it goes in whole after the flush.
        Flush();
        std::memcpy(m_lpBufCur, pb, nCount);
        m_lpBufCur += nCount;
        return;
    }
    // A buffer smaller than the value: the value is split across flushes.
    while (nCount != 0) {
        if (m_lpBufCur == m_lpBufMax) Flush();
        uint32_t nRoom = static_cast<uint32_t>(m_lpBufMax - m_lpBufCur);
        uint32_t nPiece = nCount < nRoom ? nCount : nRoom;
        std::memcpy(m_lpBufCur, pb, nPiece);
        m_lpBufCur += nPiece;
        pb += nPiece;
        nCount -= nPiece;
    }
}

void CArchive::GetSlow(uint8_t* pb, uint32_t nCount) {
    CheckLoading();
    uint64_t nStart = GetPosition();
    while (nCount != 0) {
        uint32_t nAvailable = FillSome(nCount);
        if (nAvailable == 0 || (nAvailable < nCount && nAvailable < m_nBufSize))
            throw CArchiveException(CArchiveException::endOfFile, nStart);
        uint32_t nPiece = nCount < nAvailable ? nCount : nAvailable;
        std::memcpy(pb, m_lpBufCur, nPiece);
        m_lpBufCur += nPiece;
        pb += nPiece;
        nCount -= nPiece;
    }
}

void CArchive::Write(const void* pBuf, uint32_t nCount) {
    CheckStoring();
    const uint8_t* pb = static_cast<const uint8_t*>(pBuf);
    uint32_t nRoom = static_cast<uint32_t>(m_lpBufMax - m_lpBufCur);
    if (nCount <= nRoom) {
        if (nCount != 0) std::memcpy(m_lpBufCur, pb, nCount);
        m_lpBufCur += nCount;
        return;
    }
    Flush();
    if (nCount >= m_nBufSize) {
        // Large runs (a stream's buffer) go to the file from where they are.
        m_nBufOffset += nCount;
        m_pFile->Write(pb, nCount);
        return;
    }
    std::memcpy(m_lpBufCur, pb, nCount);
    m_lpBufCur += nCount;
}

uint32_t CArchive::Read(void* pBuf, uint32_t nCount) {
    CheckLoading();
    uint8_t* pb = static_cast<uint8_t*>(pBuf);
    uint32_t nAvailable = static_cast<uint32_t>(m_lpBufMax - m_lpBufCur);
    uint32_t nFirst = nCount < nAvailable ? nCount : nAvailable;
    if (nFirst != 0) std::memcpy(pb, m_lpBufCur, nFirst);
    m_lpBufCur += nFirst;
    uint32_t nRest = nCount - nFirst;
    if (nRest == 0) return nCount;
    // The buffer is empty now.
    if (nRest >= m_nBufSize) {
        m_nBufOffset += static_cast<uint64_t>(m_lpBufCur - m_lpBufStart);
        m_lpBufCur = m_lpBufMax = m_lpBufStart;
        uint32_t nGot = m_pFile->Read(pb + nFirst, nRest);
        m_nBufOffset += nGot;
        return nFirst + nGot;
    }
    nAvailable = FillSome(nRest);
    uint32_t nSecond = nRest < nAvailable ? nRest : nAvailable;
    if (nSecond != 0) std::memcpy(pb + nFirst, m_lpBufCur, nSecond);
    m_lpBufCur += nSecond;
    return nFirst + nSecond;
}

uint64_t CArchive::Skip(uint64_t nCount) {
    CheckLoading();
    uint32_t nAvailable = static_cast<uint32_t>(m_lpBufMax - m_lpBufCur);
    if (nCount <= nAvailable) {
        m_lpBufCur += nCount;
        return nCount;
    }
    m_nBufOffset += static_cast<uint64_t>(m_lpBufMax - m_lpBufStart);
    m_lpBufCur = m_lpBufMax = m_lpBufStart;
    uint64_t nPassed = m_pFile->Skip(nCount - nAvailable);
    m_nBufOffset += nPassed;
    return nAvailable + nPassed;
}

void CArchive::Close() {
    if (m_bClosed) return;
    // Marked closed first: a flush that fails is reported here, once, and the
    // destructor does not try again.
    bool bStoring = IsStoring();
    if (bStoring) {
        uint32_t nCount = static_cast<uint32_t>(m_lpBufCur - m_lpBufStart);
        m_nBufOffset += nCount;
        m_lpBufCur = m_lpBufStart;
        m_bClosed = true;
        m_lpBufMax = m_lpBufStart;
        if (nCount != 0) m_pFile->Write(m_lpBufStart, nCount);
        return;
    }
    m_nBufOffset += static_cast<uint64_t>(m_lpBufCur - m_lpBufStart);
    m_lpBufCur = m_lpBufMax = m_lpBufStart;
    m_bClosed = true;
}

CArchive& operator<<(CArchive& ar, const CString& str) {
    uint32_t nLength = str.GetLength();
    if (nLength < kMarker16) {
        ar << static_cast<uint8_t>(nLength);
    } else if (nLength < kUndefinedMarker) {
        ar << kMarker16 << static_cast<uint16_t>(nLength);
    } else {
        ar << kMarker16 << kMarker32 << nLength;
    }
    ar.Write(str.GetString(), nLength);
    return ar;
}

CArchive& operator>>(CArchive& ar, CString& str) {
    uint64_t nStart = ar.GetPosition();
    uint32_t nLength = 0;
    try {
        uint8_t n8;
        ar >> n8;
        nLength = n8;
        if (n8 == kMarker16) {
            uint16_t n16;
            ar >> n16;
            nLength = n16;
            if (n16 == kUndefinedMarker)
                throw CArchiveException(CArchiveException::badFormat, nStart,
                                        "undefined string length marker 0xFF 0xFFFE");
            if (n16 == kMarker32) ar >> nLength;
        }
    } catch (const CArchiveException& e) {
        // The fault is the string's, from its first byte on.
        if (e.m_cause != CArchiveException::endOfFile) throw;
        throw CArchiveException(CArchiveException::endOfFile, nStart, "a string");
    }

    CString strNew;
    if (nLength <= kFirstReadPiece || IsBacked(ar, nLength)) {
        // Characters that the archive is known to hold come into the string at once.
        if (nLength != 0) {
            char* pch = strNew.GetBufferSetLength(nLength);
            if (ar.Read(pch, nLength) < nLength)
                throw CArchiveException(CArchiveException::endOfFile, nStart, "a string");
        }
    } else {
        // A length that the data may not back (or a file that cannot tell, a pipe): the
        // characters are gathered in pieces and become the string only once all have
        // arrived, so that a claim the data does not back costs no more than the data
        // actually read.
        std::vector<std::unique_ptr<char[]>> pieces;
        for (uint32_t nHave = 0; nHave < nLength;) {
            uint32_t nLeft = nLength - nHave;
            uint32_t nPiece = nLeft < kFirstReadPiece ? nLeft : kFirstReadPiece;
            std::unique_ptr<char[]> pPiece(new char[nPiece]);
            pieces.push_back(std::move(pPiece));
            uint32_t nGot = ar.Read(pieces.back().get(), nPiece);
            nHave += nGot;
            if (nGot < nPiece)
                throw CArchiveException(CArchiveException::endOfFile, nStart, "a string");
        }
        char* pch = strNew.GetBufferSetLength(nLength);
        for (size_t i = 0; i < pieces.size(); ++i) {
            uint32_t nAt = static_cast<uint32_t>(i) * kFirstReadPiece;
            uint32_t nLeft = nLength - nAt;
            std::memcpy(pch + nAt, pieces[i].get(),
                        nLeft < kFirstReadPiece ? nLeft : kFirstReadPiece);
            pieces[i].reset();
        }
    }
    str = std::move(strNew);
    return ar;
}
