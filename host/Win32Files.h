// CWin32Files: what the Windows side of the host library shares: paths between UTF-8
// and UTF-16, the system's errors as errno values, handles as C run-time descriptors,
// the identity of an open file and the lock that every host takes on it.
//
// The host library's interface speaks of descriptors (int), as on POSIX; on Windows
// each one is a descriptor of the C run time over a handle (_open_osfhandle), so that
// CFile reads and writes it and closing it closes the handle.
//
// Locks are byte-range locks (LockFileEx) on one byte far past any store file's end:
// they never stand in the way of reading or writing the file's bytes, which a lock on
// the bytes themselves would, as Windows enforces such locks. The system drops them
// when the handle's last duplicate is closed or the process ends, as flock's.
#ifndef SORVEL_HOST_WIN32FILES_H
#define SORVEL_HOST_WIN32FILES_H

#include <cstdint>
#include <string>

class CWin32Files {
public:
    CWin32Files() = delete;

    // What GetFileInformationByHandle tells of an open file.
    class CIdentity {
    public:
        uint32_t m_nVolume = 0;      // the volume's serial number
        uint64_t m_nIndex = 0;       // the file's index on the volume
        uint32_t m_nAttributes = 0;  // FILE_ATTRIBUTE_...
        uint32_t m_nLinks = 0;       // its names (hard links)
        uint64_t m_nSize = 0;        // its bytes

        bool IsSameFile(const CIdentity& other) const noexcept {
            return m_nVolume == other.m_nVolume && m_nIndex == other.m_nIndex;
        }
    };

    // strName in strFolder, for messages: joined by the separator that strLike (the
    // path the caller gave) uses last, '\\' when it has none.
    static std::string JoinShown(const std::string& strFolder, const std::string& strName,
                                 const std::string& strLike);

    static std::wstring Wide(const std::string& str);
    static std::string Narrow(const std::wstring& str);
    // The errno value closest to a Windows error (ERROR_FILE_NOT_FOUND: ENOENT), so
    // that messages read as on POSIX; EIO for one with no counterpart.
    static int ErrnoOf(unsigned long nError) noexcept;
    // The last Windows error as an errno value, also stored in errno.
    static int LastErrno() noexcept;
    // The system's words for a Windows error, on one line.
    static std::string MessageOf(unsigned long nError);

    // A descriptor over hHandle, which it owns from now on; -1 (and hHandle closed)
    // when the run time has no room.
    static int Adopt(void* hHandle) noexcept;
    // The handle under a descriptor; INVALID_HANDLE_VALUE for -1.
    static void* HandleOf(int hFile) noexcept;
    // A second descriptor of the same open file (its position and its locks shared);
    // -1 with errno set.
    static int Duplicate(int hFile) noexcept;

    // strName in the folder held open by hFolder, as a path the system resolves to
    // that very folder (its final path); "." is the folder itself. Empty with errno
    // set when the folder's path cannot be had.
    static std::wstring PathIn(int hFolder, const std::string& strName);
    // Opens strName in hFolder without following a symbolic link or junction there
    // (the link itself is opened), sharing it with readers, writers and renames.
    // nAccess: GENERIC_READ, DELETE, ... Returns INVALID_HANDLE_VALUE with errno set.
    static void* OpenIn(int hFolder, const std::string& strName, unsigned long nAccess) noexcept;
    static bool Identify(void* hHandle, CIdentity& identity) noexcept;
    // The name under which a save that cannot rename over an open file puts the old
    // file named strName aside for an instant (CAtomicFile): TempNamePrefix() and
    // "old", which is no temporary file's name.
    static std::string AsideName(const std::string& strName);

    // Takes the host's lock on an open file without waiting: 0, EWOULDBLOCK when
    // another handle holds it, or another errno when the file system has no locks.
    static int TryLock(void* hHandle, bool bExclusive) noexcept;
};

#endif  // SORVEL_HOST_WIN32FILES_H
