// CNullFile: a sink that counts the bytes written to it and keeps none.
//
// Saving a store into one measures its image without holding it, so that a progress
// bar for the real save knows its total. Reads deliver nothing.
#ifndef SORVEL_TOOLS_FILES_NULLFILE_H
#define SORVEL_TOOLS_FILES_NULLFILE_H

#include <cstdint>

#include "sorvel/File.h"

class CNullFile final : public CFile {
public:
    CNullFile() noexcept = default;
    ~CNullFile() override = default;

    uint32_t Read(void* pBuf, uint32_t nCount) override;
    void Write(const void* pBuf, uint32_t nCount) override;
    uint64_t Skip(uint64_t nCount) override;
    void Flush() override;
    void Close() override;
    uint64_t GetLength() const override;
    uint64_t GetPosition() const override;

private:
    uint64_t m_nWritten = 0;  // bytes written so far
};

#endif  // SORVEL_TOOLS_FILES_NULLFILE_H
