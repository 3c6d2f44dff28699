#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <vector>

#include "classlib/FileCalls.h"

namespace {

// The path as Windows' wide-character calls take it; false when it is not UTF-8.
bool WidePath(const char* pszPath, std::vector<wchar_t>* pWide) {
    int nWide = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, pszPath, -1, nullptr, 0);
    if (nWide <= 0) return false;
    pWide->resize(static_cast<size_t>(nWide));
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, pszPath, -1, pWide->data(),
                                 nWide) == nWide;
}

}  // namespace

int CFileCalls::Open(const char* pszPath, int nOpen) {
    std::vector<wchar_t> wszPath;
    if (!WidePath(pszPath, &wszPath)) {
        errno = EINVAL;
        return -1;
    }
    int hFile = ::_wopen(wszPath.data(), nOpen | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    // The C library refuses a folder as access denied; it is told as on POSIX, so that
    // the error's words are the same on every system.
    if (hFile == -1 && errno == EACCES) {
        DWORD nAttributes = ::GetFileAttributesW(wszPath.data());
        if (nAttributes != INVALID_FILE_ATTRIBUTES && (nAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            errno = EISDIR;
    }
    return hFile;
}

int32_t CFileCalls::Read(int hFile, void* pBuf, uint32_t nCount) {
    return ::_read(hFile, pBuf, nCount < kMaxTransfer ? nCount : kMaxTransfer);
}

int32_t CFileCalls::Write(int hFile, const void* pBuf, uint32_t nCount) {
    return ::_write(hFile, pBuf, nCount < kMaxTransfer ? nCount : kMaxTransfer);
}

int64_t CFileCalls::Seek(int hFile, int64_t nOffset, int nWhence) {
    return ::_lseeki64(hFile, nOffset, nWhence);
}

int CFileCalls::Inspect(int hFile, uint64_t* pnLength, bool* pbRegular) {
    struct _stati64 st;
    if (::_fstati64(hFile, &st) != 0) return -1;
    *pnLength = static_cast<uint64_t>(st.st_size);
    *pbRegular = (st.st_mode & _S_IFMT) == _S_IFREG;
    return 0;
}

int CFileCalls::Sync(int hFile) {
    // Flushing a pipe would wait for its reader; like fsync, refuse what is not a file.
    uint64_t nLength;
    bool bRegular;
    if (Inspect(hFile, &nLength, &bRegular) != 0) return -1;
    if (!bRegular) {
        errno = EINVAL;
        return -1;
    }
    return ::_commit(hFile);
}

int CFileCalls::Close(int hFile) {
    return ::_close(hFile);
}
