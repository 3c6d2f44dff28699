/*
 * Passes file operations on to an inner file, counting the bytes and redrawing a one-line progress
 * bar as they go. Read and Write cut large calls into pieces of at most m_nPiece bytes and, like
 * Skip, report each finished amount to Advance, which adds it to the count and lets Draw decide
 * whether the line must change. A drawn bar stays open until Finish ends its line or Clear, run by
 * the destructor, erases it. g_nOpenBars counts the open bars of the whole program, which tells a
 * signal handler whether there is a line to erase.
 */
#include "tools/files/ProgressFile.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <utility>

#include "tools/text/TextForm.h"

namespace {

constexpr int kBarWidth = 16;
// The bar's line stays within this many columns, the label cut to fit.
constexpr size_t kLineColumns = 79;
// A piece is never smaller than this, so that small totals are not cut too fine.
constexpr uint64_t kMinimumPiece = 64 * 1024;
// Erases the line the cursor is on and goes back to its start.
constexpr char kEraseLine[] = "\r\033[K";

// Bar lines open on standard error, for ClearForSignal().
volatile std::sig_atomic_t g_nOpenBars = 0;

uint64_t SteadyMilliseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// "82.0" in the unit of nUnit bytes.
std::string Amount(uint64_t nBytes, double dUnit) {
    char ach[32];
    std::snprintf(ach, sizeof ach, "%.1f", static_cast<double>(nBytes) / dUnit);
    return ach;
}

// "0:07", "1:02:03".
std::string Duration(uint64_t nSeconds) {
    char ach[32];
    if (nSeconds >= 3600) {
        std::snprintf(ach, sizeof ach, "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(nSeconds / 3600),
                      static_cast<unsigned long long>(nSeconds / 60 % 60),
                      static_cast<unsigned long long>(nSeconds % 60));
    } else {
        std::snprintf(ach, sizeof ach, "%llu:%02llu",
                      static_cast<unsigned long long>(nSeconds / 60),
                      static_cast<unsigned long long>(nSeconds % 60));
    }
    return ach;
}

}  // namespace

// m_clock is declared before m_nStart in the class, so it is already set when the start time is
// read through it. A total of 200 MiB gives pieces of 2 MiB; one of 5 MiB gives 64 KiB. Without a
// bar, calls are still counted and cut the same way.
CProgressFile::CProgressFile(CFile& inner, uint64_t nTotal, std::ostream* pOut,
                             std::string strLabel, CClock clock)
    : m_inner(inner),
      m_nTotal(nTotal),
      m_pOut(nTotal > kMinimumBytes ? pOut : nullptr),
      m_strLabel(std::move(strLabel)),
      m_clock(clock ? std::move(clock) : CClock(SteadyMilliseconds)),
      m_nPiece(std::max(kMinimumPiece, nTotal / 100)),
      m_nStart(m_clock()) {}

CProgressFile::~CProgressFile() {
    // A destructor is noexcept by default, so an exception that left it would end the program.
    try {
        Clear();
    } catch (...) {
        // A bar that cannot be erased is not worth a failure of its own.
    }
}

void CProgressFile::ClearForSignal() noexcept {
    if (g_nOpenBars > 0) {
        ssize_t n = ::write(STDERR_FILENO, kEraseLine, sizeof kEraseLine - 1);
        (void)n;  // nothing more can be done about it in a signal handler
    }
}

void CProgressFile::Advance(uint64_t nCount) {
    m_nPassed += nCount;
    if (m_pOut != nullptr) Draw(false);
}

void CProgressFile::Draw(bool bFinal) {
    // More bytes than expected may pass; the cap keeps the percentage at 100 or less, and so the
    // count of dots below from going negative.
    uint64_t nShown = std::min(m_nPassed, m_nTotal);
    int nPercent = m_nTotal == 0 ? 100 : static_cast<int>(nShown * 100 / m_nTotal);
    uint64_t nNow = m_clock();
    if (!bFinal) {
        if (nPercent == m_nShownPercent) return;
        if (m_bDrawn && nNow - m_nLastDraw < kRedrawMilliseconds) return;
    }
    m_nShownPercent = nPercent;
    m_nLastDraw = nNow;

    const bool bGibibytes = m_nTotal >= (uint64_t{1} << 30);
    const double dUnit = bGibibytes ? 1024.0 * 1024.0 * 1024.0 : 1024.0 * 1024.0;
    // Rounds down, so the bar is full only at 100%: 41% fills 6 of 16 cells, 99% fills 15.
    int nFilled = nPercent * kBarWidth / 100;
    char achPercent[8];
    std::snprintf(achPercent, sizeof achPercent, "%3d%%", nPercent);
    std::string strTail = " [" + std::string(static_cast<size_t>(nFilled), '#') +
                          std::string(static_cast<size_t>(kBarWidth - nFilled), '.') + "] " +
                          achPercent + " " + Amount(nShown, dUnit) + " of " +
                          Amount(m_nTotal, dUnit) + (bGibibytes ? " GiB" : " MiB");
    // The rate once there is enough of the work to tell it.
    uint64_t nElapsed = nNow - m_nStart;
    // Both tests also keep the divisions below from dividing by zero. With 82 of 200 MiB done in
    // 500 ms the rate is 164 MiB/s, and the 118 MiB left take 0.72 s, shown as 0:01.
    if (nElapsed >= 200 && nShown > 0) {
        double dRate = static_cast<double>(nShown) * 1000.0 / static_cast<double>(nElapsed);
        strTail += " " + Amount(static_cast<uint64_t>(dRate), 1024.0 * 1024.0) + " MiB/s";
        if (bFinal) {
            strTail += " " + Duration((nElapsed + 500) / 1000);
        } else {
            double dLeft = static_cast<double>(m_nTotal - nShown) / dRate;
            strTail += " " + Duration(static_cast<uint64_t>(dLeft + 0.5)) + " left";
        }
    }
    std::string strLabel = m_strLabel;
    // The tail is plain ASCII, so its size is its width. A tail of 42 columns leaves the label 37;
    // one of 63 or more leaves it 16.
    size_t nRoom = kLineColumns > strTail.size() + 16 ? kLineColumns - strTail.size() : 16;
    if (CTextForm::Width(strLabel) > nRoom) {
        // The label's first word says what is done, the end of a path which file: the
        // middle goes.
        size_t nSpace = strLabel.find(' ');
        std::string strHead = nSpace != std::string::npos && nSpace < nRoom / 2
                                  ? strLabel.substr(0, nSpace + 1)
                                  : std::string();
        std::string strRest = strLabel.substr(strHead.size());
        while (!strRest.empty() && CTextForm::Width(strHead + "..." + strRest) > nRoom) {
            size_t nCut = 1;
            // Steps over UTF-8 continuation bytes, so that a whole character goes at once and the
            // label never starts again in the middle of one.
            while (nCut < strRest.size() && (static_cast<uint8_t>(strRest[nCut]) & 0xC0) == 0x80)
                ++nCut;
            strRest.erase(0, nCut);
        }
        strLabel = strHead + "..." + strRest;
    }
    *m_pOut << '\r' << strLabel << strTail << "\033[K" << std::flush;
    if (!m_bDrawn) ++g_nOpenBars;
    m_bDrawn = true;
}

void CProgressFile::Clear() {
    if (!m_bDrawn) return;
    // The bar counts as closed before the stream is touched, so output that throws cannot leave
    // g_nOpenBars too high.
    m_bDrawn = false;
    --g_nOpenBars;
    *m_pOut << kEraseLine << std::flush;
}

void CProgressFile::Finish() {
    if (!m_bDrawn) return;
    // Must come before m_bDrawn is cleared, or Draw would count the bar as open a second time.
    Draw(true);
    m_bDrawn = false;
    --g_nOpenBars;
    *m_pOut << '\n' << std::flush;
}

uint32_t CProgressFile::Read(void* pBuf, uint32_t nCount) {
    uint8_t* pb = static_cast<uint8_t*>(pBuf);
    uint32_t nGot = 0;
    while (nGot < nCount) {
        uint32_t nAsk = static_cast<uint32_t>(std::min<uint64_t>(nCount - nGot, m_nPiece));
        uint32_t n = m_inner.Read(pb + nGot, nAsk);
        nGot += n;
        Advance(n);
        if (n < nAsk) break;  // the end of the file
    }
    return nGot;
}

void CProgressFile::Write(const void* pBuf, uint32_t nCount) {
    const uint8_t* pb = static_cast<const uint8_t*>(pBuf);
    uint32_t nDone = 0;
    // The body runs at least once, so that a write of 0 bytes still reaches the inner file.
    do {
        uint32_t nPut = static_cast<uint32_t>(std::min<uint64_t>(nCount - nDone, m_nPiece));
        m_inner.Write(pb + nDone, nPut);
        nDone += nPut;
        Advance(nPut);
    } while (nDone < nCount);
}

uint64_t CProgressFile::Skip(uint64_t nCount) {
    uint64_t nSkipped = m_inner.Skip(nCount);
    Advance(nSkipped);
    return nSkipped;
}

void CProgressFile::Flush() {
    m_inner.Flush();
}

// The bar is left open here; Finish or the destructor deals with it.
void CProgressFile::Close() {
    m_inner.Close();
}

uint64_t CProgressFile::GetLength() const {
    return m_inner.GetLength();
}

uint64_t CProgressFile::GetPosition() const {
    return m_inner.GetPosition();
}
