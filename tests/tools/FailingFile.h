// CFailingFile: a file that passes writes to another file until a given number of bytes
// has gone through, then fails every write as a full disk does.
#ifndef SORVEL_TESTS_TOOLS_FAILINGFILE_H
#define SORVEL_TESTS_TOOLS_FAILINGFILE_H

#include <cerrno>
#include <cstdint>

#include "sorvel/File.h"
#include "sorvel/FileException.h"

class CFailingFile final : public CFile {
public:
    // REQUIRES: inner outlives this file.
    CFailingFile(CFile& inner, uint64_t nBytesBeforeFailure)
        : m_inner(inner), m_nLeft(nBytesBeforeFailure) {}

    uint32_t Read(void* pBuf, uint32_t nCount) override { return m_inner.Read(pBuf, nCount); }
    void Write(const void* pBuf, uint32_t nCount) override {
        if (nCount > m_nLeft) {
            m_inner.Write(pBuf, static_cast<uint32_t>(m_nLeft));
            m_nLeft = 0;
            throw CFileException("cannot write to", ENOSPC, m_inner.GetFilePath());
        }
        m_inner.Write(pBuf, nCount);
        m_nLeft -= nCount;
    }
    uint64_t Skip(uint64_t nCount) override { return m_inner.Skip(nCount); }
    void Flush() override { m_inner.Flush(); }
    void Close() override { m_inner.Close(); }
    uint64_t GetLength() const override { return m_inner.GetLength(); }
    uint64_t GetPosition() const override { return m_inner.GetPosition(); }

private:
    CFile& m_inner;    // the file written to, not owned
    uint64_t m_nLeft;  // bytes that may still pass
};

#endif  // SORVEL_TESTS_TOOLS_FAILINGFILE_H
