// The place of a store file on Windows. The folder is held by a handle that shares
// reading and writing but not deletion, so that while it is held the folder can be
// neither renamed nor removed, and every name used in it is resolved through the
// handle's own final path (CWin32Files::PathIn). Windows has no sticky folders, and
// making a symbolic link or a junction takes a privilege there; a store file's name
// that is one is refused rather than followed (EKind::link).
// clang-format off
#include <windows.h>
// clang-format on

#include <cerrno>
#include <string>

#include "host/Win32Files.h"
#include "sorvel/FileException.h"
#include "sorvel/StoreFileError.h"
#include "sorvel/StorePath.h"

namespace {

// The length of a drive's prefix ("C:"), 0 for none.
size_t DriveLength(const std::string& strPath) noexcept {
    return strPath.size() >= 2 && strPath[1] == ':' ? 2 : 0;
}

}  // namespace

std::string CStorePath::FolderOf(const std::string& strPath) {
    size_t nDrive = DriveLength(strPath);
    size_t nSeparator = strPath.find_last_of("/\\");
    if (nSeparator == std::string::npos || nSeparator < nDrive)
        return nDrive != 0 ? strPath.substr(0, nDrive) + "." : ".";
    // The root of a drive, or of the current one, stays a folder of its own.
    if (nSeparator == nDrive) return strPath.substr(0, nDrive + 1);
    return strPath.substr(0, nSeparator);
}

std::string CStorePath::NameOf(const std::string& strPath) {
    size_t nSeparator = strPath.find_last_of("/\\");
    if (nSeparator == std::string::npos) return strPath.substr(DriveLength(strPath));
    return strPath.substr(nSeparator + 1);
}

bool CStorePath::MayFollow(const struct stat&, const struct stat&) noexcept {
    return true;
}

int CStorePath::OpenFolder(int, const std::string& strFolder) noexcept {
    std::wstring wstrFolder;
    try {
        wstrFolder = CWin32Files::Wide(strFolder);
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
    HANDLE hFolder = ::CreateFileW(wstrFolder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (hFolder == INVALID_HANDLE_VALUE) {
        CWin32Files::LastErrno();
        return -1;
    }
    CWin32Files::CIdentity identity;
    if (!CWin32Files::Identify(hFolder, identity) ||
        (identity.m_nAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::CloseHandle(hFolder);
        errno = ENOTDIR;
        return -1;
    }
    return CWin32Files::Adopt(hFolder);
}

CStorePath::CStorePath(std::string strPath) : m_strPath(std::move(strPath)) {
    std::string strName = NameOf(m_strPath);
    // "dir\", "." and "..": the folder itself stands where the file would.
    bool bFolderItself = strName.empty() || strName == "." || strName == "..";
    m_strFolderPath = bFolderItself ? m_strPath : FolderOf(m_strPath);
    m_strName = bFolderItself ? "." : strName;
    m_strTarget = m_strPath;
    m_hFolder = OpenFolder(-1, m_strFolderPath);
    if (m_hFolder < 0) {
        m_nFolderError = errno;
        return;
    }
    if (bFolderItself) return;
    try {
        FollowOne();
    } catch (...) {
        ::_close(m_hFolder);
        throw;
    }
}

CStorePath::~CStorePath() {
    if (m_hFolder >= 0) ::_close(m_hFolder);
}

bool CStorePath::FollowOne() {
    HANDLE hFile = CWin32Files::OpenIn(m_hFolder, m_strName, FILE_READ_ATTRIBUTES);
    if (hFile == INVALID_HANDLE_VALUE) return false;
    CWin32Files::CIdentity identity;
    bool bKnown = CWin32Files::Identify(hFile, identity);
    ::CloseHandle(hFile);
    if (bKnown && (identity.m_nAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        throw CStoreFileError(CStoreFileError::EKind::link, m_strPath,
                              "is a symbolic link or a junction, and such links are not "
                              "followed on Windows; name the file it points to");
    }
    return false;
}
