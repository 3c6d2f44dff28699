// CSpanFile: a read-only file over byte runs that the caller owns, read one after the
// other as if they were one run.
//
// The sorvel program builds a one-record store image from a header it encodes and the
// stream's bytes where they already lie, and loads it into a store through this file,
// without copying the bytes into one buffer first; the benchmarks load one image again
// and again (Rewind). The runs must outlive the file. Writing raises CFileException.
#ifndef SORVEL_HOST_SPANFILE_H
#define SORVEL_HOST_SPANFILE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sorvel/File.h"

class CSpanFile final : public CFile {
public:
    CSpanFile() noexcept = default;
    ~CSpanFile() override = default;

    // Appends a run of nCount bytes at pb.
    // REQUIRES: the bytes stay valid and unchanged while the file is read.
    void AddRun(const uint8_t* pb, uint64_t nCount);
    // Goes back to the first byte of the first run.
    void Rewind() noexcept;

    uint32_t Read(void* pBuf, uint32_t nCount) override;
    void Write(const void* pBuf, uint32_t nCount) override;
    uint64_t Skip(uint64_t nCount) override;
    void Flush() override;
    void Close() override;
    uint64_t GetLength() const override;
    uint64_t GetPosition() const override;

private:
    class CRun {
    public:
        const uint8_t* m_pb;  // the bytes, not owned
        uint64_t m_nCount;    // how many
    };
    // Moves up to nCount bytes forward, copying them to pDest unless it is null.
    uint64_t Advance(uint8_t* pDest, uint64_t nCount);

    std::vector<CRun> m_runs;  // the runs, in order
    size_t m_nRun = 0;         // the run the position is in
    uint64_t m_nInRun = 0;     // bytes of that run already read
    uint64_t m_nPosition = 0;  // bytes read or passed over
    uint64_t m_nLength = 0;    // bytes of all runs
};

#endif  // SORVEL_HOST_SPANFILE_H
