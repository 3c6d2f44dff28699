// CProgressFile: a file that passes everything to another file, counts the bytes that
// go through, and draws a progress bar for them.
//
// The program loads and saves store files through one of these, so that long work on
// a large file shows how far it got. The bar is drawn on the given stream, which the
// program gives only when standard error is a terminal, and only for work of more than
// kMinimumBytes. It shows the bytes done of the total, the rate and the time left:
//     saving data.sv [######..........]  41% 82.0 of 200.0 MiB 164.0 MiB/s 0:01 left
// and redraws in place (a carriage return, then the line, then an erase to its end) when
// the percentage has moved, at most every kRedrawMilliseconds. The archive hands a
// stream's bytes to the file in one call however many there are, so a call of more than
// about 1% of the total is passed on in pieces of that size, each counted as it goes.
// Finish() draws the end state (the time taken in place of the time left) and ends the
// line; a bar that is destroyed unfinished, as when the work fails, is erased, so the
// terminal is left clean for the line that says why.
//
// The file under it is not owned and must outlive this one. Every failure of that file
// reaches the caller unchanged.
#ifndef SORVEL_TOOLS_FILES_PROGRESSFILE_H
#define SORVEL_TOOLS_FILES_PROGRESSFILE_H

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "sorvel/File.h"

class CProgressFile final : public CFile {
public:
    // Work below this many bytes ends too soon for a bar to help.
    static constexpr uint64_t kMinimumBytes = 4 * 1024 * 1024;
    // The shortest time between two draws.
    static constexpr uint64_t kRedrawMilliseconds = 100;
    // Milliseconds on a clock that never goes back.
    using CClock = std::function<uint64_t()>;

    // Counts the bytes that pass to or from inner, nTotal of them expected. Draws on
    // *pOut when pOut is not null and nTotal exceeds kMinimumBytes. strLabel says what
    // is being done ("loading data.sv"), its file name escaped; clock is the steady
    // clock unless a test gives its own.
    // REQUIRES: inner and *pOut outlive this file.
    CProgressFile(CFile& inner, uint64_t nTotal, std::ostream* pOut, std::string strLabel,
                  CClock clock = CClock());
    ~CProgressFile() override;

    uint32_t Read(void* pBuf, uint32_t nCount) override;
    void Write(const void* pBuf, uint32_t nCount) override;
    uint64_t Skip(uint64_t nCount) override;
    void Flush() override;
    void Close() override;
    uint64_t GetLength() const override;
    uint64_t GetPosition() const override;

    // Bytes read, written or passed over so far.
    uint64_t GetBytesPassed() const noexcept { return m_nPassed; }
    // Draws the final state and ends the bar's line, once; nothing if no bar was drawn.
    void Finish();

    // Erases the bar line that a progress file of the program has open on standard
    // error, if any; for a signal handler that ends the program in the middle of the
    // work. Async-signal-safe: one write(2) of "\r\033[K".
    static void ClearForSignal() noexcept;

private:
    void Advance(uint64_t nCount);
    void Draw(bool bFinal);
    // Erases an open bar line.
    void Clear();

    CFile& m_inner;            // the file that does the work, not owned
    uint64_t m_nTotal;         // bytes the work is expected to take
    std::ostream* m_pOut;      // where the bar goes, or null; not owned
    std::string m_strLabel;    // what is being done
    CClock m_clock;            // milliseconds
    uint64_t m_nPiece;         // the most bytes passed on in one call: about 1%
    uint64_t m_nStart;         // the clock when the work began
    uint64_t m_nLastDraw = 0;  // the clock at the last draw
    uint64_t m_nPassed = 0;    // bytes so far
    int m_nShownPercent = -1;  // the percentage drawn last, -1 before the first
    bool m_bDrawn = false;     // a bar line is open
};

#endif  // SORVEL_TOOLS_FILES_PROGRESSFILE_H
