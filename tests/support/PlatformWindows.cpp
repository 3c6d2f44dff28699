/*
 * Carries out the tests' system calls on Windows. Paths pass through Wide() on their way to the
 * system's UTF-16 calls and through Narrow() on the way back, so callers deal in UTF-8 only.
 * Failures of the Windows API are worded by SystemError(), which depends on the thread's last
 * error and so must follow the failed call closely. The only state kept between calls is the
 * counter that MakeTempFolder puts into its names.
 */
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/Platform.h"

namespace {

// Converts in two passes, the first only to learn the length. A source length of -1 makes the
// count include the terminator, so "ab" gives n = 3 and the result is cut to 2 characters. A
// failed conversion gives an empty string.
std::wstring Wide(const std::string& str) {
    int n = ::MultiByteToWideChar(CP_UTF8, 0, str.c_str(), -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wstr(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, str.c_str(), -1, &wstr[0], n);
    wstr.resize(static_cast<size_t>(n - 1));
    return wstr;
}

// The reverse of Wide(), with the same extra place for the terminator, cut off at the end.
std::string Narrow(const wchar_t* pwsz) {
    int n = ::WideCharToMultiByte(CP_UTF8, 0, pwsz, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string str(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, pwsz, -1, &str[0], n, nullptr, nullptr);
    str.resize(static_cast<size_t>(n - 1));
    return str;
}

// The system's words for GetLastError().
std::string SystemError() {
    // Read before anything else, because later system calls may overwrite it.
    DWORD nError = ::GetLastError();
    wchar_t awch[512];
    // IGNORE_INSERTS is needed because no arguments are passed for placeholders such as %1 in the
    // system's messages.
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               nError, 0, awch, sizeof awch / sizeof awch[0], nullptr);
    while (n > 0 && (awch[n - 1] == L'\r' || awch[n - 1] == L'\n' || awch[n - 1] == L'.')) --n;
    // The loop above takes off the message's line end and full stop, so that the words fit into a
    // longer sentence: "Access is denied." with its line end goes from 19 characters to 16. If no
    // message was found, n is 0 and the error's number is given instead.
    awch[n] = L'\0';
    return n > 0 ? Narrow(awch) : "error " + std::to_string(nError);
}

// The argument as one word of a command line that the C run time splits back into it.
std::string Quoted(const std::string& str) {
    // The C run time treats backslashes as escapes only when they stand before a quote, so they
    // are counted and written once the next character is known. In C:\dir the backslash stays
    // single; a backslash followed by a quote becomes three backslashes and the quote, 2 * 1 + 1.
    std::string strQuoted = "\"";
    size_t nBackslashes = 0;
    for (char ch : str) {
        if (ch == '\\') {
            ++nBackslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        strQuoted.append(ch == '"' ? 2 * nBackslashes + 1 : nBackslashes, '\\');
        nBackslashes = 0;
        strQuoted += ch;
    }
    strQuoted.append(2 * nBackslashes, '\\');
    return strQuoted + "\"";
}

}  // namespace

size_t CTestPlatform::AllocationSize(void* p) noexcept {
    return ::_msize(p);
}

bool CTestPlatform::RunsUnderValgrind() noexcept {
    return false;
}

bool CTestPlatform::NewReachesLibraries() noexcept {
    return false;
}

const char* CTestPlatform::ModuleSuffix() noexcept {
    return ".dll";
}

bool CTestPlatform::FoldersOpen() noexcept {
    return false;
}

std::string CTestPlatform::MakeTempFolder(const std::string& strPrefix) {
    std::wstring wstrBase;
    const char* pszBase = std::getenv("TMPDIR");
    if (pszBase != nullptr && *pszBase != '\0') {
        wstrBase = Wide(pszBase) + L"\\";
    } else {
        wchar_t awch[MAX_PATH + 1];
        DWORD n = ::GetTempPathW(MAX_PATH + 1, awch);
        // On success GetTempPath returns the length without the terminator; a larger number than
        // MAX_PATH is the size it would have needed, with no usable path in awch. A path it does
        // return ends in a backslash, so none is added.
        if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPath: " + SystemError());
        wstrBase = awch;
    }
    // A name of the process and a counter; CreateDirectory refuses one that exists.
    static unsigned s_nNext = 0;
    // Each try takes a new counter value, so calls in one process differ, and the process number
    // keeps concurrent processes apart. Process 1234 might get the prefix followed by 1234-0-5000,
    // the last part being the tick count, which tells it from folders left by an earlier process
    // of the same number.
    for (int nTries = 0; nTries < 1000; ++nTries) {
        std::wstring wstrPath =
            wstrBase + Wide(strPrefix) + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(s_nNext++) + L"-" + std::to_wstring(::GetTickCount());
        if (::CreateDirectoryW(wstrPath.c_str(), nullptr)) return Narrow(wstrPath.c_str());
        // Only a name already taken is worth another try; a missing base folder or denied access
        // would fail each time.
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("CreateDirectory: " + SystemError());
}

bool CTestPlatform::Exists(const std::string& strPath) noexcept {
    return ::GetFileAttributesW(Wide(strPath).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void CTestPlatform::RemoveTree(const std::string& strPath) noexcept {
    std::wstring wstrPath = Wide(strPath);
    DWORD nAttributes = ::GetFileAttributesW(wstrPath.c_str());
    if (nAttributes == INVALID_FILE_ATTRIBUTES) return;
    // A read-only file cannot be deleted; a link to a folder is removed, not entered.
    ::SetFileAttributesW(wstrPath.c_str(), nAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    // A link to a folder carries both the directory and the reparse point attribute. It is
    // therefore not listed, but still needs RemoveDirectory below, which removes the link and not
    // its target.
    bool bFolder = (nAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (bFolder && (nAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        try {
            for (const std::string& strName : ListFolder(strPath))
                RemoveTree(strPath + "/" + strName);
        } catch (...) {
            // No memory for the names: what is left stays.
        }
    }
    if (bFolder)
        ::RemoveDirectoryW(wstrPath.c_str());
    else
        ::DeleteFileW(wstrPath.c_str());
}

std::vector<std::string> CTestPlatform::ListFolder(const std::string& strPath) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE hFind = ::FindFirstFileW((Wide(strPath) + L"\\*").c_str(), &data);
    if (hFind == INVALID_HANDLE_VALUE) return names;
    // FindFirstFile has already filled data with the first entry, so it is used before
    // FindNextFile is asked for another.
    do {
        std::string strName = Narrow(data.cFileName);
        if (strName != "." && strName != "..") names.push_back(strName);
    } while (::FindNextFileW(hFind, &data));
    ::FindClose(hFind);
    return names;
}

std::string CTestPlatform::RealPath(const std::string& strPath) {
    // Access 0 is enough to ask for the name, and BACKUP_SEMANTICS is what lets CreateFile open a
    // folder. Sharing everything keeps the call from failing on files that others have open.
    HANDLE hFile = ::CreateFileW(Wide(strPath).c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) return "unresolvable " + strPath;
    wchar_t awch[32768];
    DWORD n = ::GetFinalPathNameByHandleW(hFile, awch, sizeof awch / sizeof awch[0], 0);
    ::CloseHandle(hFile);
    // When the buffer is too small the call returns the size needed, so a result that reaches the
    // buffer's size is a failure too.
    if (n == 0 || n >= sizeof awch / sizeof awch[0]) return "unresolvable " + strPath;
    return Narrow(awch);
}

// _putenv_s also updates the C run time's copy of the environment, which getenv in MakeTempFolder
// reads. An empty value removes the variable.
void CTestPlatform::SetEnvironment(const char* pszName, const char* pszValue) {
    if (::_putenv_s(pszName, pszValue) != 0)
        throw std::runtime_error(std::string("_putenv_s: cannot set ") + pszName);
}

void CTestPlatform::MakePipe(int ah[2]) {
    // Binary mode keeps the C run time from translating line ends in the bytes a test sends.
    if (::_pipe(ah, 65536, _O_BINARY | _O_NOINHERIT) != 0)
        throw std::runtime_error("_pipe: cannot make a pipe");
}

bool CTestPlatform::MakePacketPair(int[2]) noexcept {
    return false;
}

void* CTestPlatform::MapZeros(size_t nBytes) noexcept {
    // Reserved and committed pages are zero and take memory only when touched.
    void* p = ::VirtualAlloc(nullptr, nBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY);
    return p;
}

// MEM_RELEASE frees the whole reservation and demands a size of 0, so the caller's size is not
// used.
void CTestPlatform::UnmapZeros(void* p, size_t) noexcept {
    ::VirtualFree(p, 0, MEM_RELEASE);
}

// Output is appended to *pstrOutput and read in binary, so line ends arrive as the program wrote
// them. It is read to its end before _pclose waits for the command.
int CTestPlatform::RunProgram(const std::vector<std::string>& args, std::string* pstrOutput) {
    std::string strCommand;
    for (const std::string& strArg : args)
        strCommand += (strCommand.empty() ? "" : " ") + Quoted(strArg);
    // The command processor takes off the outermost quotes of what it is given.
    FILE* pPipe = ::_popen(("\"" + strCommand + "\"").c_str(), "rb");
    if (pPipe == nullptr) return -1;
    char ach[4096];
    size_t n;
    while ((n = std::fread(ach, 1, sizeof ach, pPipe)) > 0) pstrOutput->append(ach, n);
    return ::_pclose(pPipe);
}

void* CTestPlatform::OpenLibrary(const std::string& strPath, std::string* pstrError) {
    HMODULE hLibrary = ::LoadLibraryW(Wide(strPath).c_str());
    if (hLibrary == nullptr) *pstrError = SystemError();
    return hLibrary;
}

void* CTestPlatform::FindSymbol(void* hLibrary, const char* pszName) noexcept {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(hLibrary), pszName));
}

// FreeLibrary gives back one reference, so true does not prove that the library has left the
// process; IsLibraryLoaded() tells that.
bool CTestPlatform::CloseLibrary(void* hLibrary, std::string* pstrError) {
    if (::FreeLibrary(static_cast<HMODULE>(hLibrary))) return true;
    *pstrError = SystemError();
    return false;
}

bool CTestPlatform::IsLibraryLoaded(const std::string& strPath) {
    // GetModuleHandle finds a loaded module without counting a reference to it.
    return ::GetModuleHandleW(Wide(strPath).c_str()) != nullptr;
}
