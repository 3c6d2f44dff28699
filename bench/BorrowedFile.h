// CBorrowedFile: a read-only file over bytes that it borrows, for loading an image that
// is already in memory without copying it first. Rewind() starts it over, so one image
// serves any number of loads.
//
// REQUIRES: the bytes outlive the file. Write raises CFileException (EBADF).
#ifndef SORVEL_BENCH_BORROWEDFILE_H
#define SORVEL_BENCH_BORROWEDFILE_H

#include <cstdint>

#include "sorvel/File.h"

class CBorrowedFile final : public CFile {
public:
    CBorrowedFile(const uint8_t* pData, uint64_t nLength) noexcept
        : m_pData(pData), m_nLength(nLength), m_nPosition(0) {}

    uint32_t Read(void* pBuf, uint32_t nCount) override;
    void Write(const void* pBuf, uint32_t nCount) override;
    uint64_t Skip(uint64_t nCount) override;
    void Flush() override;
    void Close() override;
    uint64_t GetLength() const override;
    uint64_t GetPosition() const override;

    void Rewind() noexcept { m_nPosition = 0; }

private:
    const uint8_t* m_pData;  // the bytes; borrowed
    uint64_t m_nLength;
    uint64_t m_nPosition;
};

#endif  // SORVEL_BENCH_BORROWEDFILE_H
