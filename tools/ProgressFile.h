// CProgressFile: a file that passes everything to another file, counts the bytes that
// go through, and draws a progress bar for them.
//
// The program loads and saves store files through one of these, so that long work on
// a large file shows how far it got. The bar is drawn on the given stream, which the
// program gives only when standard error is a terminal, and only for work of more than
// kMinimumBytes. It redraws in place with a carriage return when the percentage
// changes, and Finish() (or the destructor) ends its line.
//
// The file under it is not owned and must outlive this one. Every failure of that file
// reaches the caller unchanged.
#ifndef SORVEL_TOOLS_PROGRESSFILE_H
#define SORVEL_TOOLS_PROGRESSFILE_H

#include <cstdint>
#include <ostream>
#include <string>

#include "sorvel/File.h"

class CProgressFile final : public CFile {
public:
    // Work below this many bytes ends too soon for a bar to help.
    static constexpr uint64_t kMinimumBytes = 4 * 1024 * 1024;

    // Counts the bytes that pass to or from inner, nTotal of them expected. Draws on
    // *pOut when pOut is not null and nTotal exceeds kMinimumBytes. strLabel says what
    // is being done ("loading data.sv").
    // REQUIRES: inner and *pOut outlive this file.
    CProgressFile(CFile& inner, uint64_t nTotal, std::ostream* pOut, std::string strLabel);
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

private:
    void Advance(uint64_t nCount);
    void Draw();

    CFile& m_inner;            // the file that does the work, not owned
    uint64_t m_nTotal;         // bytes the work is expected to take
    std::ostream* m_pOut;      // where the bar goes, or null; not owned
    std::string m_strLabel;    // what is being done
    uint64_t m_nPassed = 0;    // bytes so far
    int m_nShownPercent = -1;  // the percentage drawn last, -1 before the first
    bool m_bDrawn = false;     // a bar line is open
};

#endif  // SORVEL_TOOLS_PROGRESSFILE_H
