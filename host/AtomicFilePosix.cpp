#include "sorvel/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sorvel/FileException.h"
#include "sorvel/SignalCleanup.h"
#include "sorvel/StoreFileError.h"

namespace {

// Names tried before a folder full of them counts as a failure, as mkstemp does.
constexpr int kMaxTempNameTries = 100;

mode_t CurrentUmask() {
    mode_t nMask = ::umask(0);
    ::umask(nMask);
    return nMask;
}

std::string JoinShown(const std::string& strFolder, const std::string& strName) {
    return strFolder == "/" ? "/" + strName : strFolder + "/" + strName;
}

}  // namespace

CAtomicFile::CAtomicFile(const std::string& strPath) : m_place(strPath) {
    const int hFolder = m_place.GetFolder();
    const std::string& strName = m_place.GetName();
    if (hFolder < 0) {
        throw CFileException("cannot make a temporary file in", m_place.GetFolderError(),
                             m_place.GetFolderPath().c_str());
    }
    struct stat st;
    bool bTargetExists = false;
    if (::fstatat(hFolder, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        bTargetExists = true;
        // A link here appeared after its place was found: it is replaced, not followed.
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            throw CStoreFileError::NotAStoreFile(m_place.GetPath(), st.st_mode);
    } else if (errno != ENOENT) {
        throw CFileException("cannot look at", errno, m_place.GetTarget().c_str());
    }

    int hFile = -1;
    {
        // From its making on, a signal finds the temporary file armed.
        CSignalCleanup::CBlock block;
        for (int nTry = 0; hFile < 0 && nTry < kMaxTempNameTries; ++nTry) {
            m_strTempName = NewTempName(strName);
            hFile = ::openat(hFolder, m_strTempName.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (hFile < 0 && errno != EEXIST) break;
        }
        if (hFile < 0) {
            int nError = errno;
            throw CFileException("cannot make a temporary file in", nError,
                                 m_place.GetFolderPath().c_str());
        }
        m_strTempPath = JoinShown(m_place.GetFolderPath(), m_strTempName);
        CSignalCleanup::Arm(hFolder, m_strTempName.c_str());
    }
    // No one else knows the name yet, so the lock is had at once; the second
    // descriptor keeps it through the close before the rename.
    m_hLock = ::fcntl(hFile, F_DUPFD_CLOEXEC, 0);
    int nLockError = m_hLock < 0 || ::flock(m_hLock, LOCK_EX | LOCK_NB) != 0 ? errno : 0;
    try {
        m_pFile = std::make_unique<CFile>(hFile, m_strTempPath.c_str());
    } catch (...) {
        ::close(hFile);
        Discard();
        throw;
    }
    try {
        if (nLockError != 0) throw CFileException("cannot lock", nLockError, m_strTempPath.c_str());
        TakeOwnerAndMode(bTargetExists && S_ISREG(st.st_mode), st);
    } catch (...) {
        Discard();
        throw;
    }
}

void CAtomicFile::TakeOwnerAndMode(bool bTargetExists, const struct stat& st) {
    int hFile = m_hLock;
    if (bTargetExists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        // Root keeps any owner, as a user's file saved by root must stay the user's; a
        // user may give the file only a group of their own, and may not give it away.
        if (::fchown(hFile, st.st_uid, st.st_gid) != 0) {
            int nError = errno;
            bool bMayNot = nError == EPERM && ::geteuid() != 0;
            if (!bMayNot) {
                throw CFileException("cannot give the new file the owner and group of", nError,
                                     m_place.GetTarget().c_str());
            }
            if (::fchown(hFile, static_cast<uid_t>(-1), st.st_gid) != 0 && errno != EPERM) {
                throw CFileException("cannot give the new file the group of", errno,
                                     m_place.GetTarget().c_str());
            }
        }
    }
    // After the owner: a change of owner clears the set-user-ID and set-group-ID bits.
    mode_t nMode = bTargetExists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (::fchmod(hFile, nMode) != 0)
        throw CFileException("cannot set the permissions of", errno, m_strTempPath.c_str());
}

void CAtomicFile::Discard() noexcept {
    {
        CSignalCleanup::CBlock block;
        m_pFile.reset();  // closes, swallowing errors
        if (!m_strTempName.empty()) ::unlinkat(m_place.GetFolder(), m_strTempName.c_str(), 0);
        CSignalCleanup::Disarm();
    }
    if (m_hLock >= 0) ::close(m_hLock);
    m_hLock = -1;
}

void CAtomicFile::Commit() {
    m_pFile->Flush();
    m_pFile->Close();
    const int hFolder = m_place.GetFolder();
    {
        // Once renamed, the temporary name is the target's: a signal must not remove it.
        CSignalCleanup::CBlock block;
        if (::renameat(hFolder, m_strTempName.c_str(), hFolder, m_place.GetName().c_str()) != 0) {
            throw CFileException("cannot rename the new file over", errno,
                                 m_place.GetTarget().c_str());
        }
        m_bInPlace = true;
        CSignalCleanup::Disarm();
    }
    // A folder held only to pass through is opened for reading to be flushed.
    int hFlush = ::openat(hFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (hFlush < 0) {
        throw CFileException("cannot open the folder", errno, m_place.GetFolderPath().c_str());
    }
    int nResult = ::fsync(hFlush);
    int nError = errno;
    ::close(hFlush);
    if (nResult != 0) {
        throw CFileException("cannot flush the folder", nError, m_place.GetFolderPath().c_str());
    }
}
