// CStorePath: where a store file lies, found as the kernel would find it for the user who
// opens it: its folder, held open, and the file's name in that folder.
//
// Every host reaches a store file's folder through the descriptor held here (openat,
// renameat, unlinkat), never through the folder's path again, so a folder that another
// user swaps for another while a command works does not move the work elsewhere.
//
// The path's last component may be a symbolic link: a save replaces the file the link
// points to and the link stays. Such links are followed here, one at a time (at most
// kMaxLinks), and each by the rule the kernel applies to links in sticky folders that
// everyone may write to (fs.protected_symlinks): a link there is followed only when the
// user owns it or the folder's owner does. Another user's link in /tmp is refused with
// CStoreFileError (EKind::link), so that it never steers a write or a read. Links in
// the folders above the file are the kernel's to follow, with its own protections. A
// link that dangles leads to the place where the file it names would be made.
//
// A folder that cannot be opened is no error here: GetFolder() is -1 and
// GetFolderError() says why, so that each caller reports it in its own words. A loop
// of links raises CFileException (ELOOP). The object owns the folder's descriptor.
#ifndef SORVEL_STOREPATH_H
#define SORVEL_STOREPATH_H

#include <sys/stat.h>

#include <string>

#include "sorvel/Export.h"

class SORVEL_HOST_API CStorePath {
public:
    // The most links followed in a row, as the kernel's own limit.
    static constexpr int kMaxLinks = 40;

    explicit CStorePath(std::string strPath);
    ~CStorePath();
    CStorePath(const CStorePath&) = delete;
    CStorePath& operator=(const CStorePath&) = delete;

    // The path as the caller gave it: errors name it.
    const std::string& GetPath() const noexcept { return m_strPath; }
    // The folder the file lies in, open (O_RDONLY, or O_PATH where it cannot be read);
    // -1 when it could not be opened.
    int GetFolder() const noexcept { return m_hFolder; }
    int GetFolderError() const noexcept { return m_nFolderError; }
    // The file's name in that folder.
    const std::string& GetName() const noexcept { return m_strName; }
    // The folder and the file as paths, for messages: the given path's own when no link
    // was followed, else the folder as the system names it.
    const std::string& GetFolderPath() const noexcept { return m_strFolderPath; }
    const std::string& GetTarget() const noexcept { return m_strTarget; }
    // A symbolic link was followed to find the file.
    bool IsLink() const noexcept { return m_bLink; }
    // The folder is the system's view of processes (/proc/self/fd), whose links name
    // open files rather than paths: the kernel follows them, as only it can.
    bool IsInProc() const noexcept { return m_bInProc; }

    // The folder ("." for a bare name) and the last component of strPath.
    static std::string FolderOf(const std::string& strPath);
    static std::string NameOf(const std::string& strPath);
    // Whether a link with status stLink in a folder with status stFolder may be followed
    // by this process, by the kernel's rule for sticky folders that everyone may write.
    static bool MayFollow(const struct stat& stFolder, const struct stat& stLink) noexcept;

private:
    // Opens strFolder relative to hBase (AT_FDCWD or a folder); -1 with errno set.
    static int OpenFolder(int hBase, const std::string& strFolder) noexcept;
    // Follows the link m_strName of m_hFolder one step; false when it is no link.
    bool FollowOne();

    std::string m_strPath;        // as given
    int m_hFolder = -1;           // the folder, owned
    int m_nFolderError = 0;       // errno of the folder's open, when it failed
    std::string m_strName;        // the file's name in the folder
    std::string m_strFolderPath;  // the folder, for messages
    std::string m_strTarget;      // the file, for messages
    bool m_bLink = false;         // a link was followed
    bool m_bInProc = false;       // the folder is in /proc
};

#endif  // SORVEL_STOREPATH_H
