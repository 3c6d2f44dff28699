// The atomic save on Windows. The temporary file is made exclusively (CREATE_NEW) in
// the folder that CStorePath holds, not inheritable, sharing reading, writing and
// deletion so that a rename can replace it and readers can look; one handle holds the
// save's lock (CWin32Files::TryLock) and its duplicate is the CFile written. Commit()
// flushes the file (FlushFileBuffers, under CFile::Flush), closes it and renames it
// over the target through its own handle with POSIX semantics (FileRenameInfoEx), which
// replaces the target even while others hold it open, as rename(2) does. Where the
// system has no such rename (before Windows 10, other file systems, wine), a file that
// is open cannot be renamed over, and the save takes two renames instead: the old file
// moves aside under CWin32Files::AsideName(), still locked by whoever locked it, and
// the new one takes its name; the aside file is deleted as its last handle closes.
// Between the two the name is missing, which a waiting lock tells from a missing file
// by the aside file's lock (CFileLock). Renames are MoveFileExW with
// MOVEFILE_WRITE_THROUGH, which returns once they are on disk: Windows has no flush of
// a folder. A discarded save is deleted through its own handle, never by its name.
//
// The new file gets the permissions that its folder gives new files (inherited
// access control entries), not a copy of the old file's: Windows has no owner, group
// and mode to carry over, and copying an access list is for administrators.
// clang-format off
#include <windows.h>
#include <io.h>
// clang-format on

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/Win32Files.h"
#include "sorvel/AtomicFile.h"
#include "sorvel/FileException.h"
#include "sorvel/SignalCleanup.h"
#include "sorvel/StoreFileError.h"

namespace {

// Names tried before a folder full of them counts as a failure, as mkstemp does.
constexpr int kMaxTempNameTries = 100;

}  // namespace

CAtomicFile::CAtomicFile(const std::string& strPath) : m_place(strPath) {
    const int hFolder = m_place.GetFolder();
    const std::string& strName = m_place.GetName();
    if (hFolder < 0) {
        throw CFileException("cannot make a temporary file in", m_place.GetFolderError(),
                             m_place.GetFolderPath().c_str());
    }
    HANDLE hTarget = CWin32Files::OpenIn(hFolder, strName, FILE_READ_ATTRIBUTES);
    if (hTarget != INVALID_HANDLE_VALUE) {
        CWin32Files::CIdentity identity;
        bool bKnown = CWin32Files::Identify(hTarget, identity);
        DWORD nType = ::GetFileType(hTarget);
        ::CloseHandle(hTarget);
        // A link here appeared after its place was found: it is replaced, not followed.
        if (bKnown && (identity.m_nAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            if ((identity.m_nAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                throw CStoreFileError::NotAStoreFile(m_place.GetPath(), _S_IFDIR);
            if (nType != FILE_TYPE_DISK)
                throw CStoreFileError::NotAStoreFile(m_place.GetPath(), _S_IFCHR);
        }
    } else if (errno != ENOENT) {
        throw CFileException("cannot look at", errno, m_place.GetTarget().c_str());
    }

    {
        // From its making on, a console's Ctrl+C finds the temporary file armed.
        CSignalCleanup::CBlock block;
        HANDLE hFile = INVALID_HANDLE_VALUE;
        int nError = 0;
        for (int nTry = 0; hFile == INVALID_HANDLE_VALUE && nTry < kMaxTempNameTries; ++nTry) {
            m_strTempName = NewTempName(strName);
            std::wstring wstrTemp = CWin32Files::PathIn(hFolder, m_strTempName);
            if (wstrTemp.empty()) {
                nError = errno;
                break;
            }
            hFile = ::CreateFileW(wstrTemp.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (hFile == INVALID_HANDLE_VALUE) nError = CWin32Files::LastErrno();
            if (hFile == INVALID_HANDLE_VALUE && nError != EEXIST) break;
        }
        if (hFile == INVALID_HANDLE_VALUE) {
            m_strTempName.clear();
            throw CFileException("cannot make a temporary file in", nError,
                                 m_place.GetFolderPath().c_str());
        }
        m_hLock = CWin32Files::Adopt(hFile);
        if (m_hLock < 0) {
            // No descriptor, so no handle left to delete it through: the name is ours.
            ::DeleteFileW(CWin32Files::PathIn(hFolder, m_strTempName).c_str());
            m_strTempName.clear();
            throw CFileException("cannot make a temporary file in", EMFILE,
                                 m_place.GetFolderPath().c_str());
        }
        m_strTempPath =
            CWin32Files::JoinShown(m_place.GetFolderPath(), m_strTempName, m_place.GetPath());
        CSignalCleanup::Arm(hFolder, m_strTempName.c_str());
    }
    // No one else knows the name yet, so the lock is had at once; the lock's handle
    // keeps it through the close of the written one before the rename.
    int nLockError = CWin32Files::TryLock(CWin32Files::HandleOf(m_hLock), true);
    int hWrite = CWin32Files::Duplicate(m_hLock);
    try {
        if (hWrite < 0) throw CFileException("cannot open", errno, m_strTempPath.c_str());
        m_pFile = std::make_unique<CFile>(hWrite, m_strTempPath.c_str());
    } catch (...) {
        if (hWrite >= 0) ::_close(hWrite);
        Discard();
        throw;
    }
    if (nLockError != 0) {
        Discard();
        throw CFileException("cannot lock", nLockError, m_strTempPath.c_str());
    }
}

void CAtomicFile::Discard() noexcept {
    {
        CSignalCleanup::CBlock block;
        m_pFile.reset();  // closes, swallowing errors
        if (m_hLock >= 0) {
            FILE_DISPOSITION_INFO disposition = {};
            disposition.DeleteFile = TRUE;
            ::SetFileInformationByHandle(CWin32Files::HandleOf(m_hLock), FileDispositionInfo,
                                         &disposition, sizeof disposition);
        }
        CSignalCleanup::Disarm();
    }
    // The file goes with the last handle.
    if (m_hLock >= 0) ::_close(m_hLock);
    m_hLock = -1;
}

namespace {

// Renames the file open as hFile to wstrTarget, replacing it even while it is open;
// false with the Windows error kept where the system has no such rename.
bool RenameOverOpenFile(HANDLE hFile, const std::wstring& wstrTarget) {
    // FILE_RENAME_INFO with its flags in place of ReplaceIfExists (FileRenameInfoEx).
    constexpr DWORD kReplaceIfExists = 0x1;
    constexpr DWORD kPosixSemantics = 0x2;
    constexpr FILE_INFO_BY_HANDLE_CLASS kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    std::vector<uint8_t> abInfo(sizeof(FILE_RENAME_INFO) + wstrTarget.size() * sizeof(wchar_t));
    auto* pInfo = reinterpret_cast<FILE_RENAME_INFO*>(abInfo.data());
    const DWORD nFlags = kReplaceIfExists | kPosixSemantics;
    std::memcpy(abInfo.data(), &nFlags, sizeof nFlags);
    pInfo->FileNameLength = static_cast<DWORD>(wstrTarget.size() * sizeof(wchar_t));
    std::memcpy(pInfo->FileName, wstrTarget.data(), wstrTarget.size() * sizeof(wchar_t));
    if (!::SetFileInformationByHandle(hFile, kRenameInfoEx, pInfo,
                                      static_cast<DWORD>(abInfo.size())))
        return false;
    // Durable as MOVEFILE_WRITE_THROUGH makes the two renames below.
    ::FlushFileBuffers(hFile);
    return true;
}

}  // namespace

void CAtomicFile::Commit() {
    m_pFile->Flush();
    m_pFile->Close();
    const int hFolder = m_place.GetFolder();
    // Once renamed, the temporary name is the target's: Ctrl+C must not remove it.
    CSignalCleanup::CBlock block;
    std::wstring wstrTemp = CWin32Files::PathIn(hFolder, m_strTempName);
    std::wstring wstrTarget = CWin32Files::PathIn(hFolder, m_place.GetName());
    std::wstring wstrAside =
        CWin32Files::PathIn(hFolder, CWin32Files::AsideName(m_place.GetName()));
    if (wstrTemp.empty() || wstrTarget.empty() || wstrAside.empty())
        throw CFileException("cannot rename the new file over", errno, m_place.GetTarget().c_str());
    if (!RenameOverOpenFile(CWin32Files::HandleOf(m_hLock), wstrTarget)) {
        const DWORD nFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
        bool bAside = ::MoveFileExW(wstrTarget.c_str(), wstrAside.c_str(), nFlags) != 0;
        int nError = bAside ? 0 : CWin32Files::LastErrno();
        if (bAside || nError == ENOENT) {
            if (::MoveFileExW(wstrTemp.c_str(), wstrTarget.c_str(), MOVEFILE_WRITE_THROUGH)) {
                nError = 0;
            } else {
                nError = CWin32Files::LastErrno();
                // The old file goes back, so that a failure changes nothing.
                if (bAside) ::MoveFileExW(wstrAside.c_str(), wstrTarget.c_str(), nFlags);
            }
        }
        if (nError != 0) {
            throw CFileException("cannot rename the new file over", nError,
                                 m_place.GetTarget().c_str());
        }
        // Held open by the lock taken on it, it goes when that lock is given back.
        if (bAside) ::DeleteFileW(wstrAside.c_str());
    }
    m_bInPlace = true;
    CSignalCleanup::Disarm();
}
