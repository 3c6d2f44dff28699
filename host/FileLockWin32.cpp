// The store file's lock on Windows: a byte-range lock (CWin32Files::TryLock) on a
// handle that shares reading, writing and deletion, so that readers read, a save's
// rename replaces the file while it is held, and the lock follows the file across that
// rename as flock's does. Names in the folder are opened without following a link
// (FILE_FLAG_OPEN_REPARSE_POINT), and what was opened is checked through its handle.
//
// A folder cannot carry a byte-range lock, so a missing file's folder is locked by a
// named mutex of the session, named after the folder's volume and index: the system
// gives it up when the process ends, as it does a lock. A mutex belongs to the thread
// that took it: such a lock is given back by the thread that took it (one given back by
// another thread stays held until the taker ends), and the folders held in this process
// are kept apart so that a second lock here waits, as it would elsewhere.
// clang-format off
#include <windows.h>
#include <io.h>
// clang-format on

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "host/Win32Files.h"
#include "sorvel/FileException.h"
#include "sorvel/FileLock.h"
#include "sorvel/SaveDebris.h"
#include "sorvel/StoreFileError.h"

namespace {

static_assert(sizeof(HANDLE) <= sizeof(int), "a folder's mutex is kept where a descriptor is");

// What fstat would say of an open file, from its handle.
void StatusOf(const CWin32Files::CIdentity& identity, struct stat& st) noexcept {
    st = {};
    bool bFolder = (identity.m_nAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    bool bReadOnly = (identity.m_nAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    st.st_mode = static_cast<unsigned short>((bFolder ? _S_IFDIR : _S_IFREG) | _S_IREAD |
                                             (bReadOnly ? 0 : _S_IWRITE));
    st.st_nlink = static_cast<short>(identity.m_nLinks);
    st.st_size = static_cast<_off_t>(identity.m_nSize);
    st.st_dev = identity.m_nVolume;
    st.st_ino = static_cast<_ino_t>(identity.m_nIndex);
}

// What kind of file a handle is, as a mode for CStoreFileError::NotAStoreFile, or
// _S_IFREG for a file on a disk.
unsigned KindOf(HANDLE hFile, const CWin32Files::CIdentity& identity) noexcept {
    switch (::GetFileType(hFile)) {
        case FILE_TYPE_CHAR:
            return _S_IFCHR;
        case FILE_TYPE_PIPE:
            return _S_IFIFO;
        case FILE_TYPE_DISK:
            return (identity.m_nAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? _S_IFDIR : _S_IFREG;
        default:
            return 0;
    }
}

bool IsSameFile(int hA, int hB) noexcept {
    CWin32Files::CIdentity a, b;
    return CWin32Files::Identify(CWin32Files::HandleOf(hA), a) &&
           CWin32Files::Identify(CWin32Files::HandleOf(hB), b) && a.IsSameFile(b);
}

// The folders this process holds, by the value kept for each: a mutex is its thread's
// again for the asking, and a second lock of one folder in one process must wait as it
// would in another, as flock's does.
std::mutex g_heldFoldersLock;
std::map<int, std::wstring> g_heldFolders;

bool IsHeldHere(const std::wstring& wstrName) {
    std::lock_guard<std::mutex> guard(g_heldFoldersLock);
    for (const auto& held : g_heldFolders) {
        if (held.second == wstrName) return true;
    }
    return false;
}

HANDLE MutexOf(int hFolder) noexcept {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(hFolder));
}

void GiveUpFolder(int hFolder) noexcept {
    if (hFolder < 0) return;
    {
        std::lock_guard<std::mutex> guard(g_heldFoldersLock);
        g_heldFolders.erase(hFolder);
    }
    ::ReleaseMutex(MutexOf(hFolder));
    ::CloseHandle(MutexOf(hFolder));
}

}  // namespace

void CFileLock::Release() noexcept {
    if (m_hFile >= 0 && m_bOwnsFile) ::_close(m_hFile);
    m_hFile = -1;
    m_bOwnsFile = true;
    GiveUpFolder(m_hFolder);
    m_hFolder = -1;
    m_bMissing = false;
    m_pPlace.reset();
}

void CFileLock::TakeOver(int hNewFile) {
    if (m_hFile >= 0 && m_bOwnsFile) ::_close(m_hFile);
    m_hFile = hNewFile;
    m_bOwnsFile = true;
    GiveUpFolder(m_hFolder);
    m_hFolder = -1;
    m_bMissing = false;
    CWin32Files::CIdentity identity;
    if (CWin32Files::Identify(CWin32Files::HandleOf(m_hFile), identity))
        StatusOf(identity, m_st);
    else
        m_st = {};
}

void CFileLock::PrepareToChange(bool bSplitLinks, const std::string& strHowToSplit) {
    if (!m_bMissing) {
        // Whether the user could write the file and replace it: its attribute and the
        // access its folder and its own permissions give.
        int nError = (m_st.st_mode & _S_IWRITE) == 0 ? EACCES : 0;
        if (nError == 0 && m_pPlace) {
            HANDLE hProbe = CWin32Files::OpenIn(m_pPlace->GetFolder(), m_pPlace->GetName(),
                                                FILE_WRITE_DATA | DELETE);
            if (hProbe == INVALID_HANDLE_VALUE)
                nError = errno;
            else
                ::CloseHandle(hProbe);
        }
        if (nError != 0) {
            throw CStoreFileError(
                CStoreFileError::EKind::refused, m_strPath,
                std::string("not writable: ") + std::strerror(nError) + "; nothing was changed");
        }
        if (m_st.st_nlink > 1 && !bSplitLinks) {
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

namespace {

// Whether the file at strPath is missing only because a live save has put it aside
// for an instant (CAtomicFile): the aside file is there, and locked.
bool IsAside(const std::string& strPath) {
    CStorePath place(strPath);
    if (place.GetFolder() < 0) return false;
    HANDLE hAside = CWin32Files::OpenIn(place.GetFolder(), CWin32Files::AsideName(place.GetName()),
                                        GENERIC_READ);
    if (hAside == INVALID_HANDLE_VALUE) return false;
    bool bHeld = CWin32Files::TryLock(hAside, false) == EWOULDBLOCK;
    ::CloseHandle(hAside);
    return bHeld;
}

}  // namespace

CFileLock::EAttempt CFileLock::TryFolder() {
    const int hPlace = m_pPlace->GetFolder();
    CWin32Files::CIdentity identity;
    if (hPlace < 0 || !CWin32Files::Identify(CWin32Files::HandleOf(hPlace), identity)) {
        // A folder that is missing: making the file says what is wrong.
        m_bMissing = true;
        return EAttempt::held;
    }
    wchar_t achName[64];
    std::swprintf(achName, sizeof achName / sizeof achName[0],
                  L"Local\\sorvel.folder.%08lx.%016llx",
                  static_cast<unsigned long>(identity.m_nVolume),
                  static_cast<unsigned long long>(identity.m_nIndex));
    if (IsHeldHere(achName)) return EAttempt::busy;
    HANDLE hMutex = ::CreateMutexW(nullptr, FALSE, achName);
    if (hMutex == nullptr) {
        m_bMissing = true;
        return EAttempt::held;
    }
    DWORD nWait = ::WaitForSingleObject(hMutex, 0);
    if (nWait != WAIT_OBJECT_0 && nWait != WAIT_ABANDONED) {
        ::CloseHandle(hMutex);
        return EAttempt::busy;
    }
    const int hFolder = static_cast<int>(reinterpret_cast<intptr_t>(hMutex));
    {
        std::lock_guard<std::mutex> guard(g_heldFoldersLock);
        g_heldFolders[hFolder] = achName;
    }
    // Another command may have made the file while this one waited.
    HANDLE hFile = CWin32Files::OpenIn(hPlace, m_pPlace->GetName(), FILE_READ_ATTRIBUTES);
    if (hFile != INVALID_HANDLE_VALUE) {
        ::CloseHandle(hFile);
        GiveUpFolder(hFolder);
        return EAttempt::again;
    }
    m_hFolder = hFolder;
    m_bMissing = true;
    return EAttempt::held;
}

int CFileLock::OpenFile() {
    // A reader too finds the file's place, which refuses a link at the name; a change
    // keeps it, to lock the folder of a missing file and to replace the file.
    std::unique_ptr<CStorePath> pPlace = std::make_unique<CStorePath>(m_strPath);
    const CStorePath& place = *pPlace;
    if (m_eMode == EMode::exclusive) m_pPlace = std::move(pPlace);
    if (place.GetFolder() < 0) {
        errno = place.GetFolderError();
        return -1;
    }
    HANDLE hFile = CWin32Files::OpenIn(place.GetFolder(), place.GetName(), GENERIC_READ);
    if (hFile == INVALID_HANDLE_VALUE) return -1;
    return CWin32Files::Adopt(hFile);
}

CFileLock::EAttempt CFileLock::TryAcquire(const std::vector<CFileLock*>& earlier) {
    int hFile = OpenFile();
    if (hFile < 0 && errno == ENOENT) {
        // A save between its two renames has the old file aside, locked; once the aside
        // file is gone, the new file is in place, so a second look settles it.
        if (IsAside(m_strPath)) return EAttempt::busy;
        hFile = OpenFile();
    }
    if (hFile < 0) {
        if (errno == ENOENT && m_bMayBeMissing && m_eMode == EMode::exclusive) return TryFolder();
        throw CFileException("cannot open", errno, m_strPath.c_str());
    }
    HANDLE hHandle = CWin32Files::HandleOf(hFile);
    CWin32Files::CIdentity identity;
    if (!CWin32Files::Identify(hHandle, identity)) {
        int nError = errno;
        ::_close(hFile);
        throw CFileException("cannot look at", nError, m_strPath.c_str());
    }
    // A link put at the name since its place was found: the next try finds it again.
    if ((identity.m_nAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::_close(hFile);
        m_pPlace.reset();
        return EAttempt::again;
    }
    unsigned nKind = KindOf(hHandle, identity);
    if (nKind != _S_IFREG) {
        ::_close(hFile);
        throw CStoreFileError::NotAStoreFile(m_strPath, nKind);
    }
    StatusOf(identity, m_st);
    for (const CFileLock* pEarlier : earlier) {
        if (pEarlier->m_hFile >= 0 && IsSameFile(pEarlier->m_hFile, hFile)) {
            ::_close(hFile);
            m_hFile = pEarlier->m_hFile;
            m_bOwnsFile = false;
            return EAttempt::held;
        }
    }
    int nError = CWin32Files::TryLock(hHandle, m_eMode == EMode::exclusive);
    if (nError == EWOULDBLOCK) {
        ::_close(hFile);
        return EAttempt::busy;
    }
    // Any other error: a file system without locks, and the file is used unlocked.
    // The lock counts only if the name still leads to this file.
    std::unique_ptr<CStorePath> pReaderPlace;
    if (!m_pPlace) pReaderPlace = std::make_unique<CStorePath>(m_strPath);
    const CStorePath& place = m_pPlace ? *m_pPlace : *pReaderPlace;
    HANDLE hNow = place.GetFolder() < 0 ? INVALID_HANDLE_VALUE
                                        : CWin32Files::OpenIn(place.GetFolder(), place.GetName(),
                                                              FILE_READ_ATTRIBUTES);
    CWin32Files::CIdentity now;
    bool bSame = hNow != INVALID_HANDLE_VALUE && CWin32Files::Identify(hNow, now) &&
                 now.IsSameFile(identity);
    if (hNow != INVALID_HANDLE_VALUE) ::CloseHandle(hNow);
    if (!bSame) {
        ::_close(hFile);
        return EAttempt::again;
    }
    m_hFile = hFile;
    return EAttempt::held;
}
