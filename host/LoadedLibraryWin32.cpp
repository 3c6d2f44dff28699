// clang-format off
#include <windows.h>
// clang-format on

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/HostError.h"
#include "host/LoadedLibrary.h"
#include "host/Win32Files.h"

std::string CLoadedLibrary::ProgramFolder() {
    std::vector<wchar_t> achPath(MAX_PATH + 1);
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, achPath.data(), static_cast<DWORD>(achPath.size()));
        if (n == 0) {
            throw CHostError(
                std::string("cannot find the program's own path to look for its module: ") +
                CWin32Files::MessageOf(::GetLastError()) + " (give the module with --module)");
        }
        if (n < achPath.size()) {
            std::string strPath = CWin32Files::Narrow(std::wstring(achPath.data(), n));
            return strPath.substr(0, strPath.find_last_of("/\\") + 1);
        }
        achPath.resize(achPath.size() * 2);
    }
}

CLoadedLibrary::CLoadedLibrary(const std::string& strPath, const std::string& strHowToName)
    : m_hLibrary(nullptr) {
    std::wstring wstrPath = CWin32Files::Wide(strPath);
    DWORD nAttributes = ::GetFileAttributesW(wstrPath.c_str());
    if (nAttributes == INVALID_FILE_ATTRIBUTES) {
        int nError = CWin32Files::LastErrno();
        throw CHostError("cannot load the module '" + strPath + "': " + std::strerror(nError) +
                         " (" + strHowToName + ")");
    }
    if ((nAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw CHostError("cannot load the module '" + strPath + "': it is not a file");
    }
    // The libraries the module needs (sorvelcl.dll) are looked for in its own folder
    // first, as dlopen finds them through the module's run path; and a bare name is
    // the file in the current folder, never one the system searches for.
    std::wstring wstrOpen =
        strPath.find_first_of("/\\:") == std::string::npos ? L".\\" + wstrPath : wstrPath;
    for (wchar_t& ch : wstrOpen) {
        if (ch == L'/') ch = L'\\';
    }
    // No dialog box for a library the system cannot load: the error is the caller's.
    UINT nOldMode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE hLibrary = ::LoadLibraryExW(wstrOpen.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    DWORD nError = ::GetLastError();
    ::SetErrorMode(nOldMode);
    if (hLibrary == nullptr) {
        throw CHostError("cannot load the module '" + strPath +
                         "': " + CWin32Files::MessageOf(nError));
    }
    m_hLibrary = reinterpret_cast<void*>(hLibrary);
}

CLoadedLibrary::~CLoadedLibrary() {
    ::FreeLibrary(reinterpret_cast<HMODULE>(m_hLibrary));
}

void* CLoadedLibrary::Find(const char* pszName) const noexcept {
    FARPROC pfn = ::GetProcAddress(reinterpret_cast<HMODULE>(m_hLibrary), pszName);
    void* pSymbol;
    static_assert(sizeof pfn == sizeof pSymbol, "a function pointer fits a data pointer");
    std::memcpy(&pSymbol, &pfn, sizeof pSymbol);
    return pSymbol;
}
