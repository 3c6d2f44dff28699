// CTestPlatform: the calls on the operating system that the tests make and that differ
// between Linux and Windows, one implementation per system (PlatformPosix.cpp,
// PlatformWindows.cpp), so that the tests themselves are written once.
//
// Paths are UTF-8 and may use '/' on every system. What a system cannot do is said by
// the call's result (a packet socket pair on Windows), so that a test skips with a
// reason of its own. The class holds nothing.
#ifndef SORVEL_TESTS_SUPPORT_PLATFORM_H
#define SORVEL_TESTS_SUPPORT_PLATFORM_H

#include <cstddef>
#include <string>
#include <vector>

class CTestPlatform {
public:
    CTestPlatform() = delete;

    // The bytes the allocator set aside for a block of malloc.
    static size_t AllocationSize(void* p) noexcept;
    // True when the program runs under valgrind.
    static bool RunsUnderValgrind() noexcept;
    // Whether the program's own operator new serves the shared libraries it loads too:
    // ELF's loader binds their calls to it; on Windows each DLL keeps the C++ run
    // time's own.
    static bool NewReachesLibraries() noexcept;

    // The file name ending of a loadable module: ".so", ".dll".
    static const char* ModuleSuffix() noexcept;
    // Whether a folder opens for reading (POSIX, where reading it then fails) or its
    // open fails already (Windows).
    static bool FoldersOpen() noexcept;

    // Makes a new folder whose name begins with strPrefix in the folder for temporary
    // files (TMPDIR, or the system's). Returns its path; throws when it cannot.
    static std::string MakeTempFolder(const std::string& strPrefix);
    // Whether something is at strPath, a link itself counting (it is not followed).
    static bool Exists(const std::string& strPath) noexcept;
    // Removes strPath with everything below it, as far as it can; links are not followed.
    static void RemoveTree(const std::string& strPath) noexcept;
    // The names in a folder, unsorted, without . and ..; none when it cannot be read.
    static std::vector<std::string> ListFolder(const std::string& strPath);
    // The path with every link and . or .. resolved, in the system's own spelling;
    // "unresolvable <path>" when it cannot be resolved.
    static std::string RealPath(const std::string& strPath);

    // Sets an environment variable of this process.
    static void SetEnvironment(const char* pszName, const char* pszValue);

    // A pipe of the C library's descriptors, binary, not inherited by child
    // processes: ah[0] reads, ah[1] writes. Throws when it cannot be made.
    static void MakePipe(int ah[2]);
    // A connected pair of packet sockets that deliver one packet for each read;
    // false where the system has none of the C library's descriptors.
    static bool MakePacketPair(int ah[2]) noexcept;

    // nBytes of read-only zero pages that take no memory until read; null when the
    // address space has no room.
    static void* MapZeros(size_t nBytes) noexcept;
    static void UnmapZeros(void* p, size_t nBytes) noexcept;

    // Runs a program with the given arguments (args[0] is the program's path) and
    // collects what it writes on its standard output. Returns its exit status, or -1
    // when it could not run or did not exit.
    static int RunProgram(const std::vector<std::string>& args, std::string* pstrOutput);

    // A shared library loaded as a host loads the module (dlopen with RTLD_NOW |
    // RTLD_LOCAL, LoadLibrary): its handle, or null with the loader's words in
    // *pstrError.
    static void* OpenLibrary(const std::string& strPath, std::string* pstrError);
    // The address of an exported symbol, or null.
    static void* FindSymbol(void* hLibrary, const char* pszName) noexcept;
    // Unloads the library; false with the loader's words in *pstrError.
    static bool CloseLibrary(void* hLibrary, std::string* pstrError);
    // True while the library at strPath is loaded in the process, by anyone.
    static bool IsLibraryLoaded(const std::string& strPath);
};

#endif  // SORVEL_TESTS_SUPPORT_PLATFORM_H
