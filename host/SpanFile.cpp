/*
 * Serves reads and skips from byte runs in memory through one cursor: a run index, an offset in
 * that run and a total position. Reading and skipping share Advance, which carries the cursor
 * across run borders and stops short at the end of the last run.
 */
#include "host/SpanFile.h"

#include <cerrno>
#include <cstring>

void CSpanFile::AddRun(const uint8_t* pb, uint64_t nCount) {
    // Dropping empty runs gives each stored run at least one byte, so each pass of Advance's loop
    // moves forward.
    if (nCount == 0) return;
    m_runs.push_back(CRun{pb, nCount});
    m_nLength += nCount;
}

void CSpanFile::Rewind() noexcept {
    m_nRun = 0;
    m_nInRun = 0;
    m_nPosition = 0;
}

uint64_t CSpanFile::Advance(uint8_t* pDest, uint64_t nCount) {
    uint64_t nDone = 0;
    // With runs of 3 and 5 bytes, a first request for 6 takes 3 and then 3, leaving m_nRun at 1
    // and m_nInRun at 3.
    while (nDone < nCount && m_nRun < m_runs.size()) {
        const CRun& run = m_runs[m_nRun];
        uint64_t nTake = run.m_nCount - m_nInRun;
        if (nTake > nCount - nDone) nTake = nCount - nDone;
        if (pDest != nullptr)
            std::memcpy(pDest + nDone, run.m_pb + m_nInRun, static_cast<size_t>(nTake));
        nDone += nTake;
        m_nInRun += nTake;
        if (m_nInRun == run.m_nCount) {
            ++m_nRun;
            m_nInRun = 0;
        }
    }
    m_nPosition += nDone;
    return nDone;
}

uint32_t CSpanFile::Read(void* pBuf, uint32_t nCount) {
    return static_cast<uint32_t>(Advance(static_cast<uint8_t*>(pBuf), nCount));
}

void CSpanFile::Write(const void* /*pBuf*/, uint32_t /*nCount*/) {
    throw CFileException("cannot write to", EBADF, "a read-only image in memory");
}

uint64_t CSpanFile::Skip(uint64_t nCount) {
    return Advance(nullptr, nCount);
}

void CSpanFile::Flush() {}

void CSpanFile::Close() {}

uint64_t CSpanFile::GetLength() const {
    return m_nLength;
}

uint64_t CSpanFile::GetPosition() const {
    return m_nPosition;
}
