#include "tools/files/PositionedFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sorvel/FileException.h"

CPositionedFile::CPositionedFile(const std::string& strPath) : CFile(strPath.c_str(), modeRead) {}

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
        if (n == 0) break;
        nDone += static_cast<uint32_t>(n);
    }
    return nDone;
}
