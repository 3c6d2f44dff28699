#include "sorvel/FileLock.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sorvel/FileException.h"
#include "sorvel/SaveDebris.h"
#include "sorvel/StoreFileError.h"

namespace {

bool SameFile(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A pipe with no name in any folder (standard input from a shell's pipe), as opposed
// to a named pipe, whose writer may never come.
bool IsAnonymousPipe(int hFile) noexcept {
    struct statfs fs;
    return ::fstatfs(hFile, &fs) == 0 && fs.f_type == PIPEFS_MAGIC;
}

}  // namespace

void CFileLock::Release() noexcept {
    if (m_hFile >= 0 && m_bOwnsFile) ::close(m_hFile);
    m_hFile = -1;
    m_bOwnsFile = true;
    if (m_hFolder >= 0) ::close(m_hFolder);
    m_hFolder = -1;
    m_bMissing = false;
    m_pPlace.reset();
}

void CFileLock::TakeOver(int hNewFile) {
    if (m_hFile >= 0 && m_bOwnsFile) ::close(m_hFile);
    m_hFile = hNewFile;
    m_bOwnsFile = true;
    if (m_hFolder >= 0) ::close(m_hFolder);
    m_hFolder = -1;
    m_bMissing = false;
    if (::fstat(m_hFile, &m_st) != 0) m_st = {};
}

void CFileLock::PrepareToChange(bool bSplitLinks, const std::string& strHowToSplit) {
    if (!m_bMissing) {
        // Whether the user could open it for writing: root may replace its own
        // read-only file, as rm would.
        if (::faccessat(AT_FDCWD, m_strPath.c_str(), W_OK, AT_EACCESS) != 0) {
            throw CStoreFileError(
                CStoreFileError::EKind::refused, m_strPath,
                std::string("not writable: ") + std::strerror(errno) + "; nothing was changed");
        }
        if (S_ISREG(m_st.st_mode) && m_st.st_nlink > 1 && !bSplitLinks) {
            throw CStoreFileError(
                CStoreFileError::EKind::refused, m_strPath,
                "the file has " + std::to_string(m_st.st_nlink) +
                    " names (hard links), and a change would reach this one alone; nothing "
                    "was changed" +
                    (strHowToSplit.empty() ? "" : " (" + strHowToSplit + ")"));
        }
    }
    if (m_pPlace) CSaveDebris::Remove(*m_pPlace);
}

CFileLock::EAttempt CFileLock::TryFolder() {
    int hPlace = m_pPlace->GetFolder();
    int hFolder = hPlace < 0 ? -1 : ::openat(hPlace, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (hFolder < 0) {
        // A folder that is missing or cannot be read: making the file says what is wrong,
        // or the file is made without the folder's lock.
        m_bMissing = true;
        return EAttempt::held;
    }
    if (::flock(hFolder, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(hFolder);
        return EAttempt::busy;
    }
    // Another command may have made the file while this one waited.
    struct stat st;
    if (::fstatat(hPlace, m_pPlace->GetName().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        ::close(hFolder);
        return EAttempt::again;
    }
    m_hFolder = hFolder;
    m_bMissing = true;
    return EAttempt::held;
}

int CFileLock::OpenFile() {
    // O_NONBLOCK: opening a named pipe must not wait for its writer.
    const int nFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    if (m_eMode == EMode::shared) {
        // A reader follows links as the system does (through /proc/self/fd too), but
        // not another user's link in a shared sticky folder, whatever the system's
        // setting: finding the place raises for one.
        CStorePath place(m_strPath);
        return ::open(m_strPath.c_str(), nFlags);
    }
    // A change replaces the name in the folder found, and locks what lies there now: a
    // link put in its place since is found again by the next try.
    m_pPlace = std::make_unique<CStorePath>(m_strPath);
    if (m_pPlace->GetFolder() < 0) {
        errno = m_pPlace->GetFolderError();
        return -1;
    }
    int hFile = ::openat(m_pPlace->GetFolder(), m_pPlace->GetName().c_str(),
                         m_pPlace->IsInProc() ? nFlags : nFlags | O_NOFOLLOW);
    if (hFile < 0 && errno == ELOOP) errno = EAGAIN;
    return hFile;
}

CFileLock::EAttempt CFileLock::TryAcquire(const std::vector<CFileLock*>& earlier) {
    int hFile;
    do {
        hFile = OpenFile();
    } while (hFile < 0 && errno == EINTR);
    if (hFile < 0) {
        if (errno == EAGAIN) return EAttempt::again;
        if (errno == ENOENT && m_bMayBeMissing && m_eMode == EMode::exclusive) return TryFolder();
        throw CFileException("cannot open", errno, m_strPath.c_str());
    }
    struct stat st;
    if (::fstat(hFile, &st) != 0) {
        int nError = errno;
        ::close(hFile);
        throw CFileException("cannot look at", nError, m_strPath.c_str());
    }
    if (!S_ISREG(st.st_mode)) {
        bool bPipe = S_ISFIFO(st.st_mode) && IsAnonymousPipe(hFile);
        // A pipe is read once, as it comes; there is nothing of it to replace.
        if (bPipe && m_eMode == EMode::shared) {
            ::fcntl(hFile, F_SETFL, ::fcntl(hFile, F_GETFL) & ~O_NONBLOCK);
            m_st = st;
            m_hFile = hFile;
            return EAttempt::held;
        }
        ::close(hFile);
        throw CStoreFileError::NotAStoreFile(m_strPath, st.st_mode, bPipe);
    }
    ::fcntl(hFile, F_SETFL, ::fcntl(hFile, F_GETFL) & ~O_NONBLOCK);
    m_st = st;
    for (const CFileLock* pEarlier : earlier) {
        if (pEarlier->m_hFile >= 0 && SameFile(pEarlier->m_st, st)) {
            ::close(hFile);
            m_hFile = pEarlier->m_hFile;
            m_bOwnsFile = false;
            return EAttempt::held;
        }
    }
    if (::flock(hFile, (m_eMode == EMode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        int nError = errno;
        if (nError == EWOULDBLOCK || nError == EINTR) {
            ::close(hFile);
            return nError == EINTR ? EAttempt::again : EAttempt::busy;
        }
        // A file system without locks (some network ones): the file is used unlocked,
        // as the manual says.
    }
    // The lock counts only if the path still names this file.
    struct stat stNow;
    bool bSame = m_pPlace ? ::fstatat(m_pPlace->GetFolder(), m_pPlace->GetName().c_str(), &stNow,
                                      m_pPlace->IsInProc() ? 0 : AT_SYMLINK_NOFOLLOW) == 0
                          : ::stat(m_strPath.c_str(), &stNow) == 0;
    if (!bSame || !SameFile(stNow, st)) {
        ::close(hFile);
        return EAttempt::again;
    }
    m_hFile = hFile;
    return EAttempt::held;
}
