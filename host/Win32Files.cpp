/*
 * Joins Win32 handles to the descriptors and errno values that the rest of the host code uses,
 * with UTF-8 strings on one side and wide ones on the other. System errors pass through one table
 * into errno. A file in a held folder is opened by asking the folder's handle for its current
 * path, adding the name and opening the result; Identify and TryLock then work on such a handle,
 * and Adopt turns one into a descriptor that owns it.
 */
#include "host/Win32Files.h"

// clang-format off
#include <windows.h>
#include <fcntl.h>
#include <io.h>
// clang-format on

#include <cerrno>
#include <vector>

#include "sorvel/AtomicFile.h"

namespace {

// Far past the end of any store file (the format's sizes are 32-bit), and below the
// offsets that file systems refuse.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

}  // namespace

std::string CWin32Files::JoinShown(const std::string& strFolder, const std::string& strName,
                                   const std::string& strLike) {
    // A separator after "C:" would change a path relative to the drive's current folder into one
    // from its root, so a colon counts as an ending that needs none.
    char chLast = strFolder.empty() ? '\0' : strFolder.back();
    if (chLast == '/' || chLast == '\\' || chLast == ':') return strFolder + strName;
    // The last separator in strLike sets the style: "a/b" gives a slash, and a string with neither
    // kind gives a backslash.
    size_t nSeparator = strLike.find_last_of("/\\");
    char chSeparator = nSeparator == std::string::npos ? '\\' : strLike[nSeparator];
    return strFolder + chSeparator + strName;
}

std::wstring CWin32Files::Wide(const std::string& str) {
    // The system call fails for a length of 0, so the empty string is answered here.
    if (str.empty()) return std::wstring();
    // The first call measures and the second fills. The length passed leaves out the terminator,
    // so n does not count one either and the string gets no stray null at its end.
    int n = ::MultiByteToWideChar(CP_UTF8, 0, str.data(), static_cast<int>(str.size()), nullptr, 0);
    std::wstring wstr(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, str.data(), static_cast<int>(str.size()), &wstr[0], n);
    return wstr;
}

std::string CWin32Files::Narrow(const std::wstring& wstr) {
    if (wstr.empty()) return std::string();
    // For CP_UTF8 the last two arguments have to be null, or the call fails.
    int n = ::WideCharToMultiByte(CP_UTF8, 0, wstr.data(), static_cast<int>(wstr.size()), nullptr,
                                  0, nullptr, nullptr);
    std::string str(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wstr.data(), static_cast<int>(wstr.size()), &str[0], n,
                          nullptr, nullptr);
    return str;
}

// Several system errors share one errno, and a code not listed becomes EIO, so a caller that tests
// for a certain errno depends on its entry here.
int CWin32Files::ErrnoOf(unsigned long nError) noexcept {
    switch (nError) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_PRIVILEGE_NOT_HELD:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
            return EBUSY;
        case ERROR_LOCK_VIOLATION:
        // A lock request that may not wait can report either of these two codes, so both mean that
        // the lock is held elsewhere.
        case ERROR_IO_PENDING:
            return EWOULDBLOCK;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
            return ENOSYS;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        default:
            return EIO;
    }
}

// Call it straight after the failing function, before another system call can replace the thread's
// last error.
int CWin32Files::LastErrno() noexcept {
    int nError = ErrnoOf(::GetLastError());
    errno = nError;
    return nError;
}

std::string CWin32Files::MessageOf(unsigned long nError) {
    wchar_t* pszText = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // pszText, hence the cast, and LocalFree once it is copied.
    DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, nError, 0, reinterpret_cast<wchar_t*>(&pszText), 0, nullptr);
    std::wstring wstr = n != 0 && pszText != nullptr ? std::wstring(pszText, n) : std::wstring();
    if (pszText != nullptr) ::LocalFree(pszText);
    // System texts usually end in a full stop and a line break, which would break up a longer
    // message.
    while (!wstr.empty() && (wstr.back() == L'\n' || wstr.back() == L'\r' || wstr.back() == L' ' ||
                             wstr.back() == L'.'))
        wstr.pop_back();
    if (wstr.empty()) return "Windows error " + std::to_string(nError);
    return Narrow(wstr);
}

// Takes the handle over whatever happens: on success closing the descriptor closes it, and on
// failure it is closed here. The caller must not close it in either case.
int CWin32Files::Adopt(void* hHandle) noexcept {
    // _O_BINARY stops the runtime from translating line ends in the file's bytes.
    int hFile = ::_open_osfhandle(reinterpret_cast<intptr_t>(hHandle), _O_BINARY);
    if (hFile < 0) {
        ::CloseHandle(hHandle);
        errno = EMFILE;
    }
    return hFile;
}

void* CWin32Files::HandleOf(int hFile) noexcept {
    // The handle still belongs to the descriptor and must not be closed by itself. A negative
    // descriptor is answered here, without troubling the runtime with it.
    return hFile < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(hFile));
}

int CWin32Files::Duplicate(int hFile) noexcept {
    HANDLE hCopy = INVALID_HANDLE_VALUE;
    HANDLE hProcess = ::GetCurrentProcess();
    // Not inheritable: a child process never holds a store file or its lock.
    if (!::DuplicateHandle(hProcess, HandleOf(hFile), hProcess, &hCopy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        LastErrno();
        return -1;
    }
    return Adopt(hCopy);
}

std::wstring CWin32Files::PathIn(int hFolder, const std::string& strName) {
    HANDLE hHandle = HandleOf(hFolder);
    std::vector<wchar_t> ach(MAX_PATH + 1);
    for (;;) {
        DWORD n = ::GetFinalPathNameByHandleW(hHandle, ach.data(), static_cast<DWORD>(ach.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) {
            LastErrno();
            return std::wstring();
        }
        // When the path fits, n leaves out the terminator and is below the buffer's size;
        // otherwise n is the size needed. The loop asks again after growing, since the path may
        // have changed meanwhile.
        if (n < ach.size()) {
            std::wstring wstr(ach.data(), n);
            if (strName == ".") return wstr;
            // The root of a drive already ends in a backslash.
            if (wstr.back() != L'\\') wstr += L'\\';
            return wstr + Wide(strName);
        }
        ach.resize(n + 1);
    }
}

// A link is opened as itself and not as its target, because of FILE_FLAG_OPEN_REPARSE_POINT; that
// is how Identify can see the reparse attribute. Failure gives INVALID_HANDLE_VALUE with errno
// set.
void* CWin32Files::OpenIn(int hFolder, const std::string& strName, unsigned long nAccess) noexcept {
    std::wstring wstrPath;
    try {
        wstrPath = PathIn(hFolder, strName);
    } catch (...) {
        errno = ENOMEM;
        return INVALID_HANDLE_VALUE;
    }
    if (wstrPath.empty()) return INVALID_HANDLE_VALUE;
    // FILE_FLAG_BACKUP_SEMANTICS opens a folder too, to be refused as one.
    HANDLE hHandle = ::CreateFileW(
        wstrPath.c_str(), nAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (hHandle == INVALID_HANDLE_VALUE) LastErrno();
    return hHandle;
}

bool CWin32Files::Identify(void* hHandle, CIdentity& identity) noexcept {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(hHandle, &info)) {
        LastErrno();
        return false;
    }
    identity.m_nVolume = info.dwVolumeSerialNumber;
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. A
    // high half of 1 and a low half of 2 give 0x100000002.
    identity.m_nIndex = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.m_nAttributes = info.dwFileAttributes;
    identity.m_nLinks = info.nNumberOfLinks;
    identity.m_nSize = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

std::string CWin32Files::AsideName(const std::string& strName) {
    return CAtomicFile::TempNamePrefix(strName) + "old";
}

int CWin32Files::TryLock(void* hHandle, bool bExclusive) noexcept {
    // Windows enforces byte locks against other handles' reads and writes, so the single byte
    // locked lies away from the content, which stays readable while the lock is held.
    OVERLAPPED overlapped = {};
    overlapped.OffsetHigh = kLockOffsetHigh;
    DWORD nFlags = LOCKFILE_FAIL_IMMEDIATELY | (bExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    // Never waits: 0 means the lock was had, and a lock held elsewhere comes back as EWOULDBLOCK.
    if (::LockFileEx(hHandle, nFlags, 0, 1, 0, &overlapped)) return 0;
    return LastErrno();
}
