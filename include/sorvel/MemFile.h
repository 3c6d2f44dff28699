// CMemFile: a file held in memory.
//
// Made empty, it grows as it is written, for storing an archive into memory; made from
// bytes, it holds its own copy of them and reads from the start, for loading. Reads and
// writes share one position; a write past the end extends the file. The file owns its
// buffer. Raises std::bad_alloc when it cannot grow.
#ifndef SORVEL_MEMFILE_H
#define SORVEL_MEMFILE_H

#include <cstdint>

#include "sorvel/Export.h"
#include "sorvel/File.h"

class SORVEL_CLASSLIB_API CMemFile : public CFile {
public:
    // An empty file for storing.
    CMemFile() noexcept;
    // A file holding a copy of the nLength bytes at pData, positioned at the start.
    CMemFile(const uint8_t* pData, uint64_t nLength);
    ~CMemFile() override;

    uint32_t Read(void* pBuf, uint32_t nCount) override;
    void Write(const void* pBuf, uint32_t nCount) override;
    uint64_t Skip(uint64_t nCount) override;
    void Flush() override;
    void Close() override;
    uint64_t GetLength() const override;
    uint64_t GetPosition() const override;

    // The file's bytes, GetLength() of them; valid until the file next grows.
    const uint8_t* GetData() const noexcept { return m_pBuffer; }

private:
    uint8_t* m_pBuffer;    // the bytes, m_nCapacity long, owned
    uint64_t m_nLength;    // bytes that the file holds
    uint64_t m_nCapacity;  // bytes allocated
    uint64_t m_nPosition;  // where the next read or write happens
};

#endif  // SORVEL_MEMFILE_H
