/*
 * Reads in order go through CFile on a duplicate descriptor, while ReadAt() uses pread on the same
 * one, so neither disturbs the other. CanReadAt() tells beforehand whether ReadAt() can work.
 */
#include "tools/files/PositionedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sorvel/FileException.h"

namespace {

// A descriptor of the caller's file of its own, at the first byte. A duplicate shares the
// caller's position, which the caller's lock does not use.
int Duplicate(int hFile, const std::string& strName) {
    const int hOwn = ::fcntl(hFile, F_DUPFD_CLOEXEC, 0);
    if (hOwn < 0) throw CFileException("cannot read", errno, strName.c_str());
    // A pipe has no position and fails with ESPIPE; it is let through so that CanReadAt() can
    // answer for it.
    if (::lseek(hOwn, 0, SEEK_SET) < 0 && errno != ESPIPE) {
        // Saved first, because close may overwrite errno.
        const int nError = errno;
        ::close(hOwn);
        throw CFileException("cannot read", nError, strName.c_str());
    }
    return hOwn;
}

}  // namespace

CPositionedFile::CPositionedFile(int hFile, const std::string& strName)
    : CFile(Duplicate(hFile, strName), strName.c_str()) {}

bool CPositionedFile::CanReadAt() const {
    struct stat st;
    return ::fstat(m_hFile, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

uint32_t CPositionedFile::ReadAt(uint64_t nOffset, void* pBuf, uint32_t nCount) const {
    uint32_t nDone = 0;
    while (nDone < nCount) {
        ssize_t n = ::pread(m_hFile, static_cast<char*>(pBuf) + nDone, nCount - nDone,
                            static_cast<off_t>(nOffset + nDone));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw CFileException("cannot read", errno, GetFilePath());
        // The end of the file is no error: ReadAt(90, pBuf, 20) on 100 bytes returns 10, so the
        // caller must compare counts.
        if (n == 0) break;
        nDone += static_cast<uint32_t>(n);
    }
    return nDone;
}
