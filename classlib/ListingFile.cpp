/*
 * Stores an image as runs in offset order: short writes are copied back to back into one buffer,
 * while a longer write leaves a run that records just its length. Writing comes first; Rewind()
 * then switches the file to reading, and Read() and Skip() move one position over the same runs.
 * Holds() searches the runs without moving that position.
 */
#include "classlib/ListingFile.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

CListingFile::CListingFile(uint32_t nKeepMax) noexcept : m_nKeepMax(nKeepMax) {}

void CListingFile::Write(const void* pBuf, uint32_t nCount) {
    if (m_bReading) throw std::logic_error("a listing is written in full before it is read");
    // An empty write makes no run, so every run has at least one byte and no two share a start,
    // which the searches by offset rely on.
    if (nCount == 0) return;
    bool bKeep = nCount <= m_nKeepMax;
    if (bKeep) {
        // A kept write joins the last run if that one is kept too, since its bytes then follow on
        // in m_kept. With nKeepMax 4, writes of 3, 2, 10 and 1 bytes give the runs {0, 5, 0}, {5,
        // 10, kHole} and {15, 1, 5}.
        if (!m_runs.empty() && m_runs.back().nKept != kHole) {
            m_runs.back().nLength += nCount;
        } else {
            m_runs.push_back({m_nLength, nCount, m_kept.size()});
        }
        const uint8_t* pb = static_cast<const uint8_t*>(pBuf);
        m_kept.insert(m_kept.end(), pb, pb + nCount);
    } else {
        m_runs.push_back({m_nLength, nCount, kHole});
        m_bHasHoles = true;
    }
    m_nLength += nCount;
    m_nPosition = m_nLength;
}

void CListingFile::Rewind() noexcept {
    m_bReading = true;
    m_nPosition = 0;
    m_nRun = 0;
}

size_t CListingFile::RunAt(uint64_t nOffset) const noexcept {
    // Reading is sequential: the guess, or the run after it, mostly holds the byte.
    for (size_t n = m_nRun; n < m_runs.size() && n <= m_nRun + 1; ++n) {
        if (m_runs[n].nStart <= nOffset && nOffset - m_runs[n].nStart < m_runs[n].nLength) return n;
    }
    // Runs begin at 0 and leave no gaps, so the run before the first one that starts past nOffset
    // holds the byte. With starts 0, 5 and 15, offset 7 finds 15 and steps back to run 1.
    auto it = std::upper_bound(m_runs.begin(), m_runs.end(), nOffset,
                               [](uint64_t n, const CRun& run) { return n < run.nStart; });
    return static_cast<size_t>(it - m_runs.begin()) - 1;
}

uint32_t CListingFile::Read(void* pBuf, uint32_t nCount) {
    uint8_t* pb = static_cast<uint8_t*>(pBuf);
    uint32_t nGot = 0;
    while (nGot < nCount && m_nPosition < m_nLength) {
        m_nRun = RunAt(m_nPosition);
        const CRun& run = m_runs[m_nRun];
        uint64_t nInto = m_nPosition - run.nStart;
        uint64_t nPiece = std::min<uint64_t>(nCount - nGot, run.nLength - nInto);
        if (run.nKept == kHole)
            std::memset(pb + nGot, 0, static_cast<size_t>(nPiece));
        else
            std::memcpy(pb + nGot, m_kept.data() + run.nKept + nInto, static_cast<size_t>(nPiece));
        nGot += static_cast<uint32_t>(nPiece);
        m_nPosition += nPiece;
    }
    return nGot;
}

uint64_t CListingFile::Skip(uint64_t nCount) {
    uint64_t nPassed = std::min(nCount, m_nLength - m_nPosition);
    m_nPosition += nPassed;
    return nPassed;
}

bool CListingFile::Holds(uint64_t nOffset, uint64_t nLength) const noexcept {
    if (nLength == 0 || nOffset >= m_nLength) return true;
    // The length is compared with what remains, because nOffset + nLength could overflow; a span
    // that runs past the end is clipped to it.
    uint64_t nEnd = nLength < m_nLength - nOffset ? nOffset + nLength : m_nLength;
    auto it = std::upper_bound(m_runs.begin(), m_runs.end(), nOffset,
                               [](uint64_t n, const CRun& run) { return n < run.nStart; });
    for (--it; it != m_runs.end() && it->nStart < nEnd; ++it) {
        if (it->nKept == kHole) return false;
    }
    return true;
}
