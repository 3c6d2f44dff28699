/*
 * Forwards file calls to an inner file and turns the byte counts of reads, writes and skips into a
 * one-line text bar. Read, Write and Skip call the inner file first and then Advance, so a call
 * that throws counts nothing. Advance hands on to Draw, which decides whether the line has to
 * change. Finish closes the line, and the destructor calls it as well for work that was abandoned.
 */
#include "tools/ProgressFile.h"

#include <cstdio>
#include <utility>

namespace {

constexpr int kBarWidth = 30;

std::string Mebibytes(uint64_t nBytes) {
    char ach[32];
    std::snprintf(ach, sizeof ach, "%.1f", static_cast<double>(nBytes) / (1024.0 * 1024.0));
    return ach;
}

}  // namespace

CProgressFile::CProgressFile(CFile& inner, uint64_t nTotal, std::ostream* pOut,
                             std::string strLabel)
    : m_inner(inner),
      m_nTotal(nTotal),
      m_pOut(nTotal > kMinimumBytes ? pOut : nullptr),
      m_strLabel(std::move(strLabel)) {}

CProgressFile::~CProgressFile() {
    try {
        Finish();
    } catch (...) {
        // A bar that cannot be ended is not worth a failure of its own.
    }
}

void CProgressFile::Advance(uint64_t nCount) {
    m_nPassed += nCount;
    if (m_pOut != nullptr) Draw();
}

void CProgressFile::Draw() {
    // Capped, so that passing more bytes than expected stays at 100%.
    uint64_t nShown = m_nPassed < m_nTotal ? m_nPassed : m_nTotal;
    int nPercent = m_nTotal == 0 ? 100 : static_cast<int>(nShown * 100 / m_nTotal);
    // Many small reads share one percentage; without this test each of them would write and flush
    // the line again.
    if (nPercent == m_nShownPercent) return;
    m_nShownPercent = nPercent;
    // Rounds down: 25% gives 25 * 30 / 100 = 7 marks and 23 dots.
    int nFilled = nPercent * kBarWidth / 100;
    std::string strBar(static_cast<size_t>(nFilled), '#');
    strBar.append(static_cast<size_t>(kBarWidth - nFilled), '.');
    char achPercent[8];
    std::snprintf(achPercent, sizeof achPercent, "%3d%%", nPercent);
    *m_pOut << '\r' << m_strLabel << " [" << strBar << "] " << achPercent << "  "
            << Mebibytes(nShown) << " of " << Mebibytes(m_nTotal) << " MiB" << std::flush;
    m_bDrawn = true;
}

void CProgressFile::Finish() {
    if (!m_bDrawn) return;
    // Cleared before the write, so the destructor's call adds no second newline.
    m_bDrawn = false;
    *m_pOut << '\n' << std::flush;
}

uint32_t CProgressFile::Read(void* pBuf, uint32_t nCount) {
    uint32_t nGot = m_inner.Read(pBuf, nCount);
    Advance(nGot);
    return nGot;
}

void CProgressFile::Write(const void* pBuf, uint32_t nCount) {
    m_inner.Write(pBuf, nCount);
    Advance(nCount);
}

uint64_t CProgressFile::Skip(uint64_t nCount) {
    uint64_t nSkipped = m_inner.Skip(nCount);
    Advance(nSkipped);
    return nSkipped;
}

void CProgressFile::Flush() {
    m_inner.Flush();
}

void CProgressFile::Close() {
    m_inner.Close();
}

uint64_t CProgressFile::GetLength() const {
    return m_inner.GetLength();
}

uint64_t CProgressFile::GetPosition() const {
    return m_inner.GetPosition();
}
