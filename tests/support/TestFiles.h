// Files for the tests of archives: a memory file that records where the bytes of each
// transfer were, and a file on a full disk.
#ifndef SORVEL_TESTS_TESTFILES_H
#define SORVEL_TESTS_TESTFILES_H

#include <cerrno>
#include <cstdint>
#include <vector>

#include "sorvel/File.h"
#include "sorvel/FileException.h"
#include "sorvel/MemFile.h"

// A memory file that records every transfer that an archive asks of it: a run's bytes
// that reach it from where they lay were not copied on the way.
class CRecordingFile : public CMemFile {
public:
    using CMemFile::CMemFile;
    struct Transfer {
        const uint8_t* p;  // where the archive read into or wrote from
        uint32_t n;        // how many bytes
    };
    uint32_t Read(void* pBuf, uint32_t nCount) override {
        m_reads.push_back({static_cast<const uint8_t*>(pBuf), nCount});
        return CMemFile::Read(pBuf, nCount);
    }
    void Write(const void* pBuf, uint32_t nCount) override {
        m_writes.push_back({static_cast<const uint8_t*>(pBuf), nCount});
        CMemFile::Write(pBuf, nCount);
    }
    std::vector<Transfer> m_reads;
    std::vector<Transfer> m_writes;
};

// A file on a full disk: every write fails as the system's would, and is counted.
class CFullFile : public CFile {
public:
    void Write(const void*, uint32_t) override {
        ++m_nWrites;
        throw CFileException("cannot write to", ENOSPC, "full.sv");
    }
    int m_nWrites = 0;
};

#endif  // SORVEL_TESTS_TESTFILES_H
