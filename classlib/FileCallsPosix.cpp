/*
 * Passes each operation to its POSIX call and leaves errno as the system set it for CFile to read.
 * Only opening retries after EINTR here; reads and writes return -1 and leave the retry to their
 * caller.
 */
#include "classlib/FileCalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int CFileCalls::Open(const char* pszPath, int nOpen) {
    int hFile;
    do {
        // 0666 matters only when O_CREAT makes the file, and the process's umask reduces it.
        hFile = ::open(pszPath, nOpen | O_CLOEXEC, 0666);
    } while (hFile == -1 && errno == EINTR);
    return hFile;
}

int32_t CFileCalls::Read(int hFile, void* pBuf, uint32_t nCount) {
    return static_cast<int32_t>(::read(hFile, pBuf, nCount < kMaxTransfer ? nCount : kMaxTransfer));
}

int32_t CFileCalls::Write(int hFile, const void* pBuf, uint32_t nCount) {
    return static_cast<int32_t>(
        ::write(hFile, pBuf, nCount < kMaxTransfer ? nCount : kMaxTransfer));
}

int64_t CFileCalls::Seek(int hFile, int64_t nOffset, int nWhence) {
    return ::lseek(hFile, static_cast<off_t>(nOffset), nWhence);
}

int CFileCalls::Inspect(int hFile, uint64_t* pnLength, bool* pbRegular) {
    struct stat st;
    // On failure neither output is written, so callers must test the result before reading them.
    if (::fstat(hFile, &st) != 0) return -1;
    *pnLength = static_cast<uint64_t>(st.st_size);
    *pbRegular = S_ISREG(st.st_mode);
    return 0;
}

int CFileCalls::Sync(int hFile) {
    return ::fsync(hFile);
}

int CFileCalls::Close(int hFile) {
    return ::close(hFile);
}
