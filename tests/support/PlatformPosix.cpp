/*
 * Carries out the tests' system calls on Linux, mostly as thin wrappers over the C library and the
 * loader. Making a folder or a pipe and setting a variable throw with errno's words; the other
 * calls report failure in their result. RemoveTree walks a tree through ListFolder, and RunProgram
 * goes through the shell, so its arguments are quoted first. No state is kept here between calls.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/valgrind.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/support/Platform.h"

namespace {

// dlerror() returns null when no error is pending, and a std::string must not be built from null.
// Reading the error also clears it, so call this once, right after the loader call that failed.
std::string LoaderError() {
    const char* pszError = dlerror();
    return pszError != nullptr ? pszError : "the loader gives no reason";
}

// The argument as one word of the shell's.
std::string Quoted(const std::string& str) {
    // Inside single quotes the shell takes every character literally except the quote itself. That
    // one closes the word, adds an escaped quote and opens the word again: it's becomes 'it'\''s'.
    std::string strQuoted = "'";
    for (char ch : str) strQuoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return strQuoted + "'";
}

}  // namespace

size_t CTestPlatform::AllocationSize(void* p) noexcept {
    return malloc_usable_size(p);
}

bool CTestPlatform::RunsUnderValgrind() noexcept {
    return RUNNING_ON_VALGRIND != 0;
}

bool CTestPlatform::NewReachesLibraries() noexcept {
    return true;
}

const char* CTestPlatform::ModuleSuffix() noexcept {
    return ".so";
}

bool CTestPlatform::FoldersOpen() noexcept {
    return true;
}

std::string CTestPlatform::MakeTempFolder(const std::string& strPrefix) {
    // An empty TMPDIR counts as unset; otherwise the folder would be made directly under the root.
    const char* pszBase = std::getenv("TMPDIR");
    std::string strTemplate =
        std::string(pszBase != nullptr && *pszBase != '\0' ? pszBase : "/tmp") + "/" + strPrefix +
        "XXXXXX";
    // mkdtemp writes the characters it chose over the six X's in the string's own buffer, so
    // strTemplate holds the real path afterwards. The folder is open to its owner only.
    if (::mkdtemp(&strTemplate[0]) == nullptr)
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    return strTemplate;
}

bool CTestPlatform::Exists(const std::string& strPath) noexcept {
    struct stat st;
    return ::lstat(strPath.c_str(), &st) == 0;
}

void CTestPlatform::RemoveTree(const std::string& strPath) noexcept {
    struct stat st;
    // lstat describes a link itself, so a link to a folder is not a directory here and is
    // unlinked, leaving its target alone.
    if (::lstat(strPath.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(strPath.c_str());
        return;
    }
    // A test may have taken away the folder's permissions to provoke a failure.
    ::chmod(strPath.c_str(), 0700);
    try {
        // ListFolder has read all names and closed the folder before the first removal, so
        // deleting cannot disturb the reading, and deep trees do not hold a descriptor open for
        // each level.
        for (const std::string& strName : ListFolder(strPath)) RemoveTree(strPath + "/" + strName);
    } catch (...) {
        // No memory for the names: what is left stays.
    }
    ::rmdir(strPath.c_str());
}

std::vector<std::string> CTestPlatform::ListFolder(const std::string& strPath) {
    std::vector<std::string> names;
    if (DIR* pDir = ::opendir(strPath.c_str())) {
        while (dirent* pEntry = ::readdir(pDir)) {
            std::string strName = pEntry->d_name;
            if (strName != "." && strName != "..") names.push_back(strName);
        }
        ::closedir(pDir);
    }
    return names;
}

std::string CTestPlatform::RealPath(const std::string& strPath) {
    // realpath requires a buffer of at least PATH_MAX bytes when it is given one.
    char achResolved[PATH_MAX];
    return ::realpath(strPath.c_str(), achResolved) != nullptr ? std::string(achResolved)
                                                               : "unresolvable " + strPath;
}

void CTestPlatform::SetEnvironment(const char* pszName, const char* pszValue) {
    if (::setenv(pszName, pszValue, 1) != 0)
        throw std::runtime_error(std::string("setenv: ") + std::strerror(errno));
}

void CTestPlatform::MakePipe(int ah[2]) {
    // pipe2 sets the close-on-exec flag as it creates the ends, so no program started from another
    // thread can inherit them in between.
    if (::pipe2(ah, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
}

bool CTestPlatform::MakePacketPair(int ah[2]) noexcept {
    // SOCK_SEQPACKET keeps the bounds between packets, where a stream socket could join two writes
    // into one read.
    return ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ah) == 0;
}

void* CTestPlatform::MapZeros(size_t nBytes) noexcept {
    void* p =
        ::mmap(nullptr, nBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null, so it is translated for callers that
    // test for null.
    return p != MAP_FAILED ? p : nullptr;
}

void CTestPlatform::UnmapZeros(void* p, size_t nBytes) noexcept {
    ::munmap(p, nBytes);
}

// Output is appended to what *pstrOutput already holds. Reading goes on to the end of the output
// before pclose waits for the shell, so a program that writes more than the pipe holds is not left
// blocked.
int CTestPlatform::RunProgram(const std::vector<std::string>& args, std::string* pstrOutput) {
    std::string strCommand;
    for (const std::string& strArg : args)
        strCommand += (strCommand.empty() ? "" : " ") + Quoted(strArg);
    FILE* pPipe = ::popen(strCommand.c_str(), "r");
    if (pPipe == nullptr) return -1;
    char ach[4096];
    size_t n;
    while ((n = std::fread(ach, 1, sizeof ach, pPipe)) > 0) pstrOutput->append(ach, n);
    int nStatus = ::pclose(pPipe);
    // WEXITSTATUS means something only after a normal exit, hence the test of WIFEXITED first.
    return nStatus != -1 && WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

void* CTestPlatform::OpenLibrary(const std::string& strPath, std::string* pstrError) {
    void* hLibrary = ::dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (hLibrary == nullptr) *pstrError = LoaderError();
    return hLibrary;
}

void* CTestPlatform::FindSymbol(void* hLibrary, const char* pszName) noexcept {
    return ::dlsym(hLibrary, pszName);
}

bool CTestPlatform::CloseLibrary(void* hLibrary, std::string* pstrError) {
    if (::dlclose(hLibrary) == 0) return true;
    *pstrError = LoaderError();
    return false;
}

bool CTestPlatform::IsLibraryLoaded(const std::string& strPath) {
    // RTLD_NOLOAD only finds an object already mapped, and counts one more reference
    // to it when it does, which is given back at once.
    void* hLibrary = ::dlopen(strPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (hLibrary == nullptr) return false;
    ::dlclose(hLibrary);
    return true;
}
