#include "tools/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sorvel/FileException.h"
#include "tools/SignalCleanup.h"

namespace {

// Keeps a temporary name within the usual 255-byte limit for a name: "." + 200 +
// ".sorvel-" + 6.
constexpr size_t kMaxBaseInTempName = 200;
constexpr char kTempMarker[] = ".sorvel-";

mode_t CurrentUmask() {
    mode_t nMask = ::umask(0);
    ::umask(nMask);
    return nMask;
}

// FNV-1a: only tells long names apart, nothing depends on its strength.
uint64_t NameHash(const std::string& str) {
    uint64_t nHash = 14695981039346656037ull;
    for (unsigned char c : str) nHash = (nHash ^ c) * 1099511628211ull;
    return nHash;
}

}  // namespace

// Where a path leads through symbolic links: the file they point to, or, for a link
// that dangles, the path where the file it names would be. A loop of links, or a chain
// too long, is left to the calls on the path to report.
std::string CAtomicFile::ResolveTarget(const std::string& strPath) {
    std::string strTarget = strPath;
    for (int nLinks = 0; nLinks < 40; ++nLinks) {
        struct stat st;
        if (::lstat(strTarget.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return strTarget;
        char* pszReal = ::realpath(strTarget.c_str(), nullptr);
        if (pszReal != nullptr) {
            std::string strReal(pszReal);
            std::free(pszReal);
            return strReal;
        }
        // Dangling: follow it one link further by hand.
        std::vector<char> achLink(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = ::readlink(strTarget.c_str(), achLink.data(), achLink.size());
        if (n < 0 || static_cast<size_t>(n) >= achLink.size()) return strPath;
        std::string strLink(achLink.data(), static_cast<size_t>(n));
        size_t nSlash = strTarget.rfind('/');
        if (strLink[0] != '/' && nSlash != std::string::npos)
            strLink = strTarget.substr(0, nSlash + 1) + strLink;
        strTarget = strLink;
    }
    return strPath;
}

std::string CAtomicFile::FolderOf(const std::string& strTarget) {
    size_t nSlash = strTarget.rfind('/');
    return nSlash == std::string::npos ? "." : nSlash == 0 ? "/" : strTarget.substr(0, nSlash);
}

std::string CAtomicFile::TempNamePrefix(const std::string& strTarget) {
    size_t nSlash = strTarget.rfind('/');
    std::string strBase = nSlash == std::string::npos ? strTarget : strTarget.substr(nSlash + 1);
    if (strBase.size() > kMaxBaseInTempName) {
        static const char kHex[] = "0123456789abcdef";
        uint64_t nHash = NameHash(strBase);
        strBase.resize(kMaxBaseInTempName - 17);
        strBase += '~';
        for (int nShift = 60; nShift >= 0; nShift -= 4) strBase += kHex[(nHash >> nShift) & 0xF];
    }
    return "." + strBase + kTempMarker;
}

CAtomicFile::CAtomicFile(const std::string& strPath)
    : m_strTarget(ResolveTarget(strPath)), m_strFolder(FolderOf(m_strTarget)) {
    struct stat st;
    bool bTargetExists = false;
    if (::stat(m_strTarget.c_str(), &st) == 0) {
        bTargetExists = true;
    } else if (errno != ENOENT) {
        throw CFileException("cannot look at", errno, m_strTarget.c_str());
    }

    std::string strTemplate =
        m_strFolder + "/" + TempNamePrefix(m_strTarget) + std::string(kTempSuffixLength, 'X');
    std::vector<char> achName(strTemplate.begin(), strTemplate.end());
    achName.push_back('\0');
    int hFile;
    {
        // From its making on, a signal finds the temporary file armed.
        CSignalCleanup::CBlock block;
        hFile = ::mkostemp(achName.data(), O_CLOEXEC);
        if (hFile < 0) {
            int nError = errno;
            throw CFileException("cannot make a temporary file in", nError, m_strFolder.c_str());
        }
        m_strTempPath.assign(achName.data());
        CSignalCleanup::Arm(m_strTempPath.c_str());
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
        TakeOwnerAndMode(bTargetExists, st);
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
                                     m_strTarget.c_str());
            }
            if (::fchown(hFile, static_cast<uid_t>(-1), st.st_gid) != 0 && errno != EPERM) {
                throw CFileException("cannot give the new file the group of", errno,
                                     m_strTarget.c_str());
            }
        }
    }
    // After the owner: a change of owner clears the set-user-ID and set-group-ID bits.
    mode_t nMode = bTargetExists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (::fchmod(hFile, nMode) != 0)
        throw CFileException("cannot set the permissions of", errno, m_strTempPath.c_str());
}

CAtomicFile::~CAtomicFile() {
    if (!m_bInPlace) {
        Discard();
        return;
    }
    if (m_hLock >= 0) ::close(m_hLock);
}

void CAtomicFile::Discard() noexcept {
    {
        CSignalCleanup::CBlock block;
        m_pFile.reset();  // closes, swallowing errors
        ::unlink(m_strTempPath.c_str());
        CSignalCleanup::Disarm();
    }
    if (m_hLock >= 0) ::close(m_hLock);
    m_hLock = -1;
}

void CAtomicFile::Commit() {
    m_pFile->Flush();
    m_pFile->Close();
    {
        // Once renamed, the temporary name is the target's: a signal must not remove it.
        CSignalCleanup::CBlock block;
        if (::rename(m_strTempPath.c_str(), m_strTarget.c_str()) != 0) {
            throw CFileException("cannot rename the new file over", errno, m_strTarget.c_str());
        }
        m_bInPlace = true;
        CSignalCleanup::Disarm();
    }
    int hFolder = ::open(m_strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (hFolder < 0) throw CFileException("cannot open the folder", errno, m_strFolder.c_str());
    int nResult = ::fsync(hFolder);
    int nError = errno;
    ::close(hFolder);
    if (nResult != 0) throw CFileException("cannot flush the folder", nError, m_strFolder.c_str());
}
