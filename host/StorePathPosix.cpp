/*
 * Resolves a path to an open folder descriptor and a name inside it, following symbolic links at
 * the last name one by one so that each is judged before it is taken. The constructor splits the
 * path, opens the folder and repeats FollowOne, which swaps the held folder for the one the link
 * leads to. Links within the folder part are left to the system. A folder that cannot be opened
 * raises nothing: m_hFolder stays negative and m_nFolderError keeps the errno.
 */
#include "sorvel/StorePath.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "sorvel/FileException.h"
#include "sorvel/StoreFileError.h"

namespace {

// The link's text, as readlinkat gives it; empty with errno set when it cannot be read.
std::string ReadLink(int hFolder, const std::string& strName, off_t nSize) {
    // The spare byte shows a link that grew after its size was taken: for nSize 10 the buffer has
    // 11 bytes, and a result of 11 may be cut short, so it is refused. A size of 0 falls back to
    // PATH_MAX.
    std::vector<char> ach(static_cast<size_t>(nSize > 0 ? nSize : PATH_MAX) + 1);
    ssize_t n = ::readlinkat(hFolder, strName.c_str(), ach.data(), ach.size());
    if (n <= 0 || static_cast<size_t>(n) >= ach.size()) {
        if (n >= 0) errno = ENAMETOOLONG;
        return std::string();
    }
    return std::string(ach.data(), static_cast<size_t>(n));
}

// The path the system gives an open folder, or strFallback.
std::string PathOfFolder(int hFolder, const std::string& strFallback) {
    std::string strProc = "/proc/self/fd/" + std::to_string(hFolder);
    char ach[PATH_MAX + 1];
    // readlink writes no terminator, so the string below is built from the count n.
    ssize_t n = ::readlink(strProc.c_str(), ach, PATH_MAX);
    if (n <= 0 || ach[0] != '/') return strFallback;
    return std::string(ach, static_cast<size_t>(n));
}

std::string Join(const std::string& strFolder, const std::string& strName) {
    if (strFolder == "/") return "/" + strName;
    return strFolder + "/" + strName;
}

}  // namespace

std::string CStorePath::FolderOf(const std::string& strPath) {
    size_t nSlash = strPath.rfind('/');
    // "store" gives ".", "/store" gives "/" and "a/b/store" gives "a/b".
    return nSlash == std::string::npos ? "." : nSlash == 0 ? "/" : strPath.substr(0, nSlash);
}

std::string CStorePath::NameOf(const std::string& strPath) {
    size_t nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

bool CStorePath::MayFollow(const struct stat& stFolder, const struct stat& stLink) noexcept {
    // Shared means both sticky and writable by everyone, as /tmp commonly is. There a link is
    // followed only if it belongs to the effective user or to the folder's owner.
    bool bShared = (stFolder.st_mode & S_ISVTX) != 0 && (stFolder.st_mode & S_IWOTH) != 0;
    return !bShared || stLink.st_uid == ::geteuid() || stLink.st_uid == stFolder.st_uid;
}

int CStorePath::OpenFolder(int hBase, const std::string& strFolder) noexcept {
    int hFolder = ::openat(hBase, strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that may be passed through but not read still holds files to open.
    if (hFolder < 0 && errno == EACCES)
        hFolder = ::openat(hBase, strFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return hFolder;
}

CStorePath::CStorePath(std::string strPath) : m_strPath(std::move(strPath)) {
    std::string strName = NameOf(m_strPath);
    // "dir/", "." and "..": the folder itself stands where the file would.
    bool bFolderItself = strName.empty() || strName == "." || strName == "..";
    m_strFolderPath = bFolderItself ? m_strPath : FolderOf(m_strPath);
    m_strName = bFolderItself ? "." : strName;
    m_strTarget = m_strPath;
    m_hFolder = OpenFolder(AT_FDCWD, m_strFolderPath);
    if (m_hFolder < 0) {
        m_nFolderError = errno;
        return;
    }
    if (bFolderItself) return;
    try {
        for (int nLinks = 0; FollowOne(); ++nLinks) {
            // Up to kMaxLinks links are followed and one more raises ELOOP, which also ends a
            // circle of links.
            if (nLinks == kMaxLinks) throw CFileException("cannot open", ELOOP, m_strPath.c_str());
        }
    } catch (...) {
        // No destructor runs for an object whose constructor raises, so the descriptor must be
        // closed here.
        if (m_hFolder >= 0) ::close(m_hFolder);
        throw;
    }
}

CStorePath::~CStorePath() {
    if (m_hFolder >= 0) ::close(m_hFolder);
}

bool CStorePath::FollowOne() {
    struct statfs fs;
    // Links in /proc, such as those under /proc/self/fd, can stand for open files whose text is no
    // usable path, so the walk stops there and keeps the name.
    m_bInProc = ::fstatfs(m_hFolder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
    if (m_bInProc) return false;
    struct stat stLink;
    // A name that does not exist ends the walk quietly, which lets a file still to be made pass.
    if (::fstatat(m_hFolder, m_strName.c_str(), &stLink, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(stLink.st_mode))
        return false;
    struct stat stFolder;
    if (::fstat(m_hFolder, &stFolder) != 0)
        throw CFileException("cannot look at the folder of", errno, m_strPath.c_str());
    if (!MayFollow(stFolder, stLink)) {
        throw CStoreFileError(CStoreFileError::EKind::link, m_strPath,
                              std::string(m_bLink ? "leads through" : "is") +
                                  " a symbolic link that another user made in a folder that "
                                  "everyone may write to (sticky), and such links are not "
                                  "followed; name the file it points to");
    }
    std::string strLink = ReadLink(m_hFolder, m_strName, stLink.st_size);
    if (strLink.empty()) throw CFileException("cannot read the link", errno, m_strPath.c_str());

    std::string strName = NameOf(strLink);
    bool bFolderItself = strName.empty() || strName == "." || strName == "..";
    std::string strFolder = bFolderItself ? strLink : FolderOf(strLink);
    // A relative link is read from the folder it lies in.
    int hNext = OpenFolder(strLink[0] == '/' ? AT_FDCWD : m_hFolder, strFolder);
    // The old folder had to stay open until now, since a relative link is opened from it; errno is
    // kept because close may change it.
    int nError = errno;
    ::close(m_hFolder);
    m_hFolder = hNext;
    m_bLink = true;
    m_strName = bFolderItself ? "." : strName;
    // In /srv, a link to "../data/s" is shown as "/srv/../data" until PathOfFolder turns it into
    // "/data", making the target "/data/s".
    std::string strShown = strLink[0] == '/' ? strFolder : Join(m_strFolderPath, strFolder);
    if (m_hFolder < 0) {
        m_nFolderError = nError;
        m_strFolderPath = strShown;
        m_strTarget = Join(m_strFolderPath, m_strName);
        return false;
    }
    m_strFolderPath = PathOfFolder(m_hFolder, strShown);
    m_strTarget = Join(m_strFolderPath, m_strName);
    return !bFolderItself;
}
