/*
 * Wraps a file descriptor so that reads and writes are carried through to the full count and
 * failures become CFileException with the errno and the path. System calls go through CFileCalls,
 * while the loops, retries and error reports are here. The object owns its descriptor, and m_hFile
 * is -1 when it has none.
 */
#include "sorvel/File.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "classlib/FileCalls.h"

namespace {

// Translates the class's mode bits to open flags, or gives -1 when they name no access mode.
int OpenFlags(uint32_t nFlags) {
    int nOpen = 0;
    switch (nFlags & CFile::modeReadWrite) {
        case CFile::modeRead:
            nOpen = O_RDONLY;
            break;
        case CFile::modeWrite:
            nOpen = O_WRONLY;
            break;
        case CFile::modeReadWrite:
            nOpen = O_RDWR;
            break;
        default:
            return -1;
    }
    if ((nFlags & CFile::modeCreate) != 0) nOpen |= O_CREAT | O_TRUNC;
    return nOpen;
}

}  // namespace

CFile::CFile() noexcept : m_hFile(-1) {}

CFile::CFile(const char* pszPath, uint32_t nFlags) : m_hFile(-1), m_strFileName(pszPath) {
    int nOpen = OpenFlags(nFlags);
    // No system call has run yet, so errno means nothing here and EINVAL is given directly.
    if (nOpen == -1) throw CFileException("cannot open", EINVAL, pszPath);
    int hFile = CFileCalls::Open(pszPath, nOpen);
    if (hFile == -1) throw CFileException("cannot open", errno, pszPath);
    m_hFile = hFile;
}

// Takes over a descriptor that is already open: the destructor or Close() will close it, so the
// caller must not.
CFile::CFile(int hFile, const char* pszPath) : m_hFile(hFile), m_strFileName(pszPath) {}

CFile::~CFile() {
    // A late close cannot report; Close() is there for callers who want to know.
    if (m_hFile != -1) CFileCalls::Close(m_hFile);
}

uint32_t CFile::Read(void* pBuf, uint32_t nCount) {
    uint8_t* pb = static_cast<uint8_t*>(pBuf);
    uint32_t nDone = 0;
    // Pipes, terminals and sockets deliver in pieces; only a 0 means the end.
    while (nDone < nCount) {
        // One call may move less than asked, so the loop continues at pb + nDone. A result below
        // nCount therefore means the data ended; an error throws instead, and the count read so
        // far is not returned.
        int32_t n = CFileCalls::Read(m_hFile, pb + nDone, nCount - nDone);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw CFileException("cannot read from", errno, GetFilePath());
        }
        nDone += static_cast<uint32_t>(n);
    }
    return nDone;
}

void CFile::Write(const void* pBuf, uint32_t nCount) {
    const uint8_t* pb = static_cast<const uint8_t*>(pBuf);
    uint32_t nDone = 0;
    while (nDone < nCount) {
        int32_t n = CFileCalls::Write(m_hFile, pb + nDone, nCount - nDone);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw CFileException("cannot write to", errno, GetFilePath());
        }
        // A write that makes no progress would loop for ever.
        if (n == 0) throw CFileException("cannot write to", 0, GetFilePath());
        nDone += static_cast<uint32_t>(n);
    }
}

// Moves forward by up to nCount bytes and returns how many were really passed, which is less than
// nCount when the data ends first.
uint64_t CFile::Skip(uint64_t nCount) {
    uint64_t nLength;
    bool bRegular;
    if (CFileCalls::Inspect(m_hFile, &nLength, &bRegular) != 0)
        throw CFileException("cannot inspect", errno, GetFilePath());
    if (bRegular) {
        int64_t nHere = CFileCalls::Seek(m_hFile, 0, SEEK_CUR);
        if (nHere < 0) throw CFileException("cannot seek in", errno, GetFilePath());
        uint64_t nAt = static_cast<uint64_t>(nHere);
        // lseek would go past the end without an error, so the step is cut to what is left. At
        // position 90 of 100, a skip of 50 moves 10 and returns 10. A position already past the
        // end leaves 0 rather than a wrapped, huge difference.
        uint64_t nLeft = nLength > nAt ? nLength - nAt : 0;
        uint64_t nSkip = nCount < nLeft ? nCount : nLeft;
        if (nSkip != 0 && CFileCalls::Seek(m_hFile, static_cast<int64_t>(nSkip), SEEK_CUR) < 0)
            throw CFileException("cannot seek in", errno, GetFilePath());
        return nSkip;
    }
    // Pipes and devices cannot seek: read the bytes and drop them.
    uint8_t ab[4096];
    uint64_t nDone = 0;
    while (nDone < nCount) {
        uint64_t nLeft = nCount - nDone;
        uint32_t nPiece =
            nLeft < sizeof ab ? static_cast<uint32_t>(nLeft) : static_cast<uint32_t>(sizeof ab);
        uint32_t nGot = Read(ab, nPiece);
        nDone += nGot;
        // Read() comes back short only at the end of the data, so another round would gain
        // nothing.
        if (nGot < nPiece) break;
    }
    return nDone;
}

void CFile::Flush() {
    if (CFileCalls::Sync(m_hFile) == 0) return;
    // EINVAL: the descriptor is a pipe or a device, which has nothing to make durable.
    if (errno != EINVAL) throw CFileException("cannot flush", errno, GetFilePath());
}

void CFile::Close() {
    if (m_hFile == -1) return;
    int hFile = m_hFile;
    // Cleared before the close, so that after a failure neither a second Close() nor the
    // destructor closes the same number again; the system may have given it to another file by
    // then.
    m_hFile = -1;
    // On Linux the descriptor is gone even when close reports EINTR, so no retry.
    if (CFileCalls::Close(hFile) != 0 && errno != EINTR)
        throw CFileException("cannot close", errno, GetFilePath());
}

uint64_t CFile::GetLength() const {
    uint64_t nLength;
    bool bRegular;
    if (CFileCalls::Inspect(m_hFile, &nLength, &bRegular) != 0)
        throw CFileException("cannot get the length of", errno, GetFilePath());
    return nLength;
}

// A seek of 0 from the current place moves nothing and returns the position. A pipe cannot seek,
// so there this throws.
uint64_t CFile::GetPosition() const {
    int64_t nHere = CFileCalls::Seek(m_hFile, 0, SEEK_CUR);
    if (nHere < 0) throw CFileException("cannot get the position in", errno, GetFilePath());
    return static_cast<uint64_t>(nHere);
}
