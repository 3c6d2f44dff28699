#include "tools/files/ExportFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "sorvel/AtomicFile.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"

namespace {

// Names tried before a parent full of them counts as a failure, as mkdtemp does.
constexpr int kMaxTempNameTries = 100;
constexpr const char* kNothingDone = "; nothing was exported";

[[noreturn]] void RaiseSystem(const std::string& strAction, const std::string& strShown,
                              const char* pszAfter = "") {
    throw CToolError(strAction + " '" + strShown + "': " + std::strerror(errno) + pszAfter);
}

bool IsSame(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The names in the folder hFolder but "." and ".."; false, errno set, when it cannot be
// read.
bool ReadNames(int hFolder, std::vector<std::string>& names) {
    names.clear();
    const int hList = ::openat(hFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* pDir = hList < 0 ? nullptr : ::fdopendir(hList);
    if (pDir == nullptr) {
        const int nError = errno;
        if (hList >= 0) ::close(hList);
        errno = nError;
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* pEntry = ::readdir(pDir);
        if (pEntry == nullptr) break;
        if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0)
            names.emplace_back(pEntry->d_name);
    }
    const int nError = errno;
    ::closedir(pDir);
    errno = nError;
    return nError == 0;
}

// The same, or nothing when the folder cannot be read: whoever looks for debris finds none.
std::vector<std::string> Names(int hFolder) {
    std::vector<std::string> names;
    if (!ReadNames(hFolder, names)) names.clear();
    return names;
}

}  // namespace

CExportFolder::CExportFolder(const std::string& strDir)
    : m_strDir(strDir), m_strShown(CTextForm::Escaped(strDir)) {
    const size_t nEnd = strDir.find_last_not_of('/');
    const std::string strTrimmed = nEnd == std::string::npos ? "/" : strDir.substr(0, nEnd + 1);
    const size_t nSlash = strTrimmed.rfind('/');
    const std::string strParent = nSlash == std::string::npos ? "."
                                  : nSlash == 0               ? "/"
                                                              : strTrimmed.substr(0, nSlash);
    m_strName =
        strTrimmed == "/" ? "" : strTrimmed.substr(nSlash == std::string::npos ? 0 : nSlash + 1);
    if (m_strName.empty() || m_strName == "." || m_strName == "..") {
        throw CToolError(m_strDir,
                         "name the folder by its own name, not by \".\" or \"..\" (export "
                         "makes it anew and renames it into place)");
    }
    // Read to find debris and flushed after the rename; a parent that may only be passed
    // through is held all the same.
    m_hParent = ::open(strParent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_hParent < 0 && errno == EACCES)
        m_hParent = ::open(strParent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_hParent < 0) RaiseSystem("cannot make the folder", m_strShown);
    try {
        CheckTarget();
        RemoveDebris();
        MakeTemporary();
    } catch (...) {
        ::close(m_hParent);
        throw;
    }
}

CExportFolder::~CExportFolder() {
    if (!m_bInPlace) Discard();
    if (m_hTemp >= 0) ::close(m_hTemp);
    ::close(m_hParent);
}

void CExportFolder::CheckTarget() {
    struct stat st;
    if (::fstatat(m_hParent, m_strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return;
        RaiseSystem("cannot open the folder", m_strShown);
    }
    if (S_ISLNK(st.st_mode)) {
        throw CToolError(m_strDir,
                         "is a symbolic link; export writes into a new or empty folder, not "
                         "through a link");
    }
    if (!S_ISDIR(st.st_mode)) throw CToolError(m_strDir, "not a folder");
    const int hDir =
        ::openat(m_hParent, m_strName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (hDir < 0) RaiseSystem("cannot open the folder", m_strShown);
    std::vector<std::string> names;
    const bool bRead = ::fstat(hDir, &m_stDir) == 0 && ReadNames(hDir, names);
    const int nError = errno;
    ::close(hDir);
    errno = nError;
    if (!bRead) RaiseSystem("cannot read the folder", m_strShown);
    if (!names.empty()) {
        throw CToolError(m_strDir, "the folder is not empty (export into a new or empty folder)");
    }
    // Another file system mounted there: the new folder, made beside it, could never be
    // renamed into its place.
    struct stat stParent;
    if (::fstat(m_hParent, &stParent) == 0 && stParent.st_dev != m_stDir.st_dev) {
        throw CToolError(m_strDir,
                         "a file system is mounted there, and export puts a new folder in "
                         "place of DIR (export into a folder inside it)");
    }
    m_bReplace = true;
}

void CExportFolder::RemoveDebris() const {
    for (const std::string& strName : Names(m_hParent)) {
        if (!CAtomicFile::IsTempNameOf(strName, m_strName)) continue;
        const int hDebris =
            ::openat(m_hParent, strName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (hDebris < 0) continue;
        struct stat st, stNow;
        // A live export holds its folder locked; one that is gone holds nothing.
        if (::fstat(hDebris, &st) == 0 && ::flock(hDebris, LOCK_EX | LOCK_NB) == 0) {
            for (const std::string& strFile : Names(hDebris)) {
                struct stat stFile;
                if (::fstatat(hDebris, strFile.c_str(), &stFile, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(stFile.st_mode))
                    ::unlinkat(hDebris, strFile.c_str(), 0);
            }
            // The name must still be this folder when it goes; one that still holds
            // something else stays.
            if (::fstatat(m_hParent, strName.c_str(), &stNow, AT_SYMLINK_NOFOLLOW) == 0 &&
                IsSame(st, stNow))
                ::unlinkat(m_hParent, strName.c_str(), AT_REMOVEDIR);
        }
        ::close(hDebris);
    }
}

void CExportFolder::MakeTemporary() {
    for (int nTry = 0; nTry < kMaxTempNameTries; ++nTry) {
        const std::string strName = CAtomicFile::NewTempName(m_strName);
        if (::mkdirat(m_hParent, strName.c_str(), 0777) != 0) {
            if (errno == EEXIST) continue;
            RaiseSystem("cannot make the folder", m_strShown);
        }
        const int hTemp =
            ::openat(m_hParent, strName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (hTemp < 0 && errno != ENOENT) {
            const int nError = errno;
            ::unlinkat(m_hParent, strName.c_str(), AT_REMOVEDIR);
            errno = nError;
            RaiseSystem("cannot make the folder", m_strShown);
        }
        // Between the making and the lock, another export may have taken the empty folder
        // for debris; then it is its to remove, and another name is tried.
        struct stat st, stNow;
        if (hTemp >= 0 && ::flock(hTemp, LOCK_EX | LOCK_NB) == 0 && ::fstat(hTemp, &st) == 0 &&
            ::fstatat(m_hParent, strName.c_str(), &stNow, AT_SYMLINK_NOFOLLOW) == 0 &&
            IsSame(st, stNow)) {
            m_strTempName = strName;
            m_hTemp = hTemp;
            return;
        }
        if (hTemp >= 0) ::close(hTemp);
    }
    errno = EEXIST;
    RaiseSystem("cannot make the folder", m_strShown);
}

int CExportFolder::MakeFile(const std::string& strName) {
    const int hFile = ::openat(m_hTemp, strName.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (hFile < 0) RaiseSystem("cannot make", Shown(strName), kNothingDone);
    m_made.push_back(strName);
    return hFile;
}

std::string CExportFolder::Shown(const std::string& strName) const {
    return CTextForm::Escaped(
        m_strDir.empty() || m_strDir.back() == '/' ? m_strDir + strName : m_strDir + "/" + strName);
}

void CExportFolder::TakeModeOf() const {
    if (m_stDir.st_uid != ::geteuid() || m_stDir.st_gid != ::getegid()) {
        // As a save does: root keeps any owner; a user may give only a group of their own.
        if (::fchown(m_hTemp, m_stDir.st_uid, m_stDir.st_gid) != 0 &&
            ::fchown(m_hTemp, static_cast<uid_t>(-1), m_stDir.st_gid) != 0 && errno != EPERM) {
            RaiseSystem("cannot give the new folder the group of", m_strShown, kNothingDone);
        }
    }
    if (::fchmod(m_hTemp, m_stDir.st_mode & 07777) != 0)
        RaiseSystem("cannot give the new folder the permissions of", m_strShown, kNothingDone);
}

void CExportFolder::Commit() {
    // Every file on disk before the rename, so that a crash after it never shows one cut
    // short. Flushed together at the end rather than each as it is closed: their writing
    // back has begun meanwhile, and the first flush commits what the others need too.
    for (const std::string& strName : m_made) {
        const int hFile = ::openat(m_hTemp, strName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (hFile < 0 || ::fsync(hFile) != 0) {
            const int nError = errno;
            if (hFile >= 0) ::close(hFile);
            errno = nError;
            RaiseSystem("cannot write", Shown(strName), kNothingDone);
        }
        ::close(hFile);
    }
    if (m_bReplace) TakeModeOf();
    if (::fsync(m_hTemp) != 0) RaiseSystem("cannot flush the folder", m_strShown, kNothingDone);
    int nResult = -1;
    if (!m_bReplace) {
        nResult = ::renameat2(m_hParent, m_strTempName.c_str(), m_hParent, m_strName.c_str(),
                              RENAME_NOREPLACE);
    }
    // Where the file system cannot refuse to replace, a plain rename replaces at most an
    // empty folder made meanwhile: never a file, nor a folder that holds anything.
    if (m_bReplace || (nResult != 0 && errno == EINVAL))
        nResult = ::renameat(m_hParent, m_strTempName.c_str(), m_hParent, m_strName.c_str());
    if (nResult != 0) {
        if (errno == EEXIST || errno == ENOTEMPTY) {
            throw CToolError(
                m_strDir,
                std::string(m_bReplace ? "the folder is not empty any more: something was "
                                         "put into it while export ran"
                                       : "something was made there while export ran") +
                    kNothingDone);
        }
        if (errno == ENOTDIR) {
            throw CToolError(
                m_strDir, std::string("not a folder any more: it was replaced while export ran") +
                              kNothingDone);
        }
        RaiseSystem("cannot rename the new folder to", m_strShown, kNothingDone);
    }
    m_bInPlace = true;
    const int hFlush = ::openat(m_hParent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (hFlush < 0 || ::fsync(hFlush) != 0) {
        const int nError = errno;
        if (hFlush >= 0) ::close(hFlush);
        throw CToolError(m_strDir, std::string("made, but its parent folder cannot be flushed: ") +
                                       std::strerror(nError) + "; it may not be on disk yet");
    }
    ::close(hFlush);
}

void CExportFolder::Discard() noexcept {
    if (m_hTemp < 0) return;
    for (const std::string& strName : m_made) ::unlinkat(m_hTemp, strName.c_str(), 0);
    struct stat st, stNow;
    if (::fstat(m_hTemp, &st) == 0 &&
        ::fstatat(m_hParent, m_strTempName.c_str(), &stNow, AT_SYMLINK_NOFOLLOW) == 0 &&
        IsSame(st, stNow))
        ::unlinkat(m_hParent, m_strTempName.c_str(), AT_REMOVEDIR);
}
