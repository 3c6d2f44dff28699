// The debris of killed saves on Windows. The folder's names are read through the
// folder held (its final path), and each candidate is opened without following a link
// and with the right to delete it, so that what is judged and what is deleted is the
// one file opened: a live save's lock keeps it, and debris is deleted through its own
// handle, never by its name.
// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>

#include "host/Win32Files.h"
#include "sorvel/AtomicFile.h"
#include "sorvel/SaveDebris.h"

std::vector<CSaveDebris::CFound> CSaveDebris::Collect(const CStorePath& place, bool bRemove) {
    const int hFolder = place.GetFolder();
    if (hFolder < 0) return {};
    std::vector<std::string> candidates;
    std::wstring wstrPattern =
        CWin32Files::PathIn(hFolder, CAtomicFile::TempNamePrefix(place.GetName()) + "*");
    WIN32_FIND_DATAW entry;
    HANDLE hFind = wstrPattern.empty()
                       ? INVALID_HANDLE_VALUE
                       : ::FindFirstFileExW(wstrPattern.c_str(), FindExInfoBasic, &entry,
                                            FindExSearchNameMatch, nullptr, 0);
    if (hFind != INVALID_HANDLE_VALUE) {
        do {
            std::string strName = CWin32Files::Narrow(entry.cFileName);
            if (CAtomicFile::IsTempNameOf(strName, place.GetName()))
                candidates.push_back(std::move(strName));
        } while (::FindNextFileW(hFind, &entry));
        ::FindClose(hFind);
    }
    std::sort(candidates.begin(), candidates.end());

    const std::string& strFolder = place.GetFolderPath();
    std::vector<CFound> found;
    for (const std::string& strName : candidates) {
        HANDLE hFile = CWin32Files::OpenIn(hFolder, strName, GENERIC_READ | (bRemove ? DELETE : 0));
        if (hFile == INVALID_HANDLE_VALUE) continue;
        CWin32Files::CIdentity identity;
        const DWORD nNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
        // A live save holds its file exclusively; looking needs only to share.
        bool bDebris =
            CWin32Files::Identify(hFile, identity) && (identity.m_nAttributes & nNotAFile) == 0 &&
            ::GetFileType(hFile) == FILE_TYPE_DISK && CWin32Files::TryLock(hFile, bRemove) == 0;
        if (bDebris && bRemove) {
            FILE_DISPOSITION_INFO disposition = {};
            disposition.DeleteFile = TRUE;
            bDebris = ::SetFileInformationByHandle(hFile, FileDispositionInfo, &disposition,
                                                   sizeof disposition) != 0;
        }
        ::CloseHandle(hFile);
        if (bDebris) {
            std::string strShown = CWin32Files::JoinShown(strFolder, strName, place.GetPath());
            found.push_back(CFound{strShown, identity.m_nSize});
        }
    }
    return found;
}
