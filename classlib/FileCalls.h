// CFileCalls: the operating system's calls on a file descriptor that CFile makes, one
// implementation per system (FileCallsPosix.cpp, FileCallsWindows.cpp).
//
// Each call returns what its POSIX namesake returns and leaves the error in errno, so
// CFile's logic is the same on every system. What differs is hidden here: on Windows
// every file is opened binary (a text-mode file would turn each 0A written into 0D 0A
// and end reading at the first 1A), is not inherited by child processes, and its path
// is UTF-8; descriptors are the C library's. The class holds nothing.
//
// Private to the layer.
#ifndef SORVEL_CLASSLIB_FILECALLS_H
#define SORVEL_CLASSLIB_FILECALLS_H

#include <cstdint>

class CFileCalls {
public:
    // Opens pszPath with nOpen (O_RDONLY, O_WRONLY or O_RDWR, maybe O_CREAT | O_TRUNC)
    // and the system's own flags: close-on-exec (not inherited) and binary. Returns the
    // descriptor or -1. Retries an interrupted open.
    static int Open(const char* pszPath, int nOpen);
    // read(2) and write(2): the count of bytes moved, or -1. One call moves at most
    // kMaxTransfer bytes, so that the count fits the result; callers loop for more.
    static constexpr uint32_t kMaxTransfer = 0x7FFFF000;
    static int32_t Read(int hFile, void* pBuf, uint32_t nCount);
    static int32_t Write(int hFile, const void* pBuf, uint32_t nCount);
    // lseek(2) with 64-bit offsets on every system: the new position, or -1.
    static int64_t Seek(int hFile, int64_t nOffset, int nWhence);
    // fstat(2): the file's length and whether it is a regular file; 0, or -1.
    static int Inspect(int hFile, uint64_t* pnLength, bool* pbRegular);
    // fsync(2): makes what was written durable; -1 with EINVAL for a pipe or a device,
    // which has nothing to make durable.
    static int Sync(int hFile);
    // close(2).
    static int Close(int hFile);

    CFileCalls() = delete;
};

#endif  // SORVEL_CLASSLIB_FILECALLS_H
