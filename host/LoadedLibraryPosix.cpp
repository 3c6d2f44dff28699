/*
 * Finds the running program's folder and holds one library open through dlopen. The constructor
 * checks the path before loading, so that a missing file or a folder is reported in plain words.
 * It throws on every failure, so Find and the destructor only meet a handle that dlopen returned.
 */
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/HostError.h"
#include "host/LoadedLibrary.h"

std::string CLoadedLibrary::ProgramFolder() {
    std::vector<char> achPath(4096);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", achPath.data(), achPath.size());
        if (n < 0) {
            throw CHostError(
                std::string("cannot find the program's own path to look for its module: ") +
                std::strerror(errno) + " (give the module with --module)");
        }
        // readlink cuts a long path without an error and adds no terminator. A result that fills
        // the buffer, 4096 of 4096, may therefore be cut, and is read again into 8192.
        if (static_cast<size_t>(n) < achPath.size()) {
            std::string strPath(achPath.data(), static_cast<size_t>(n));
            return strPath.substr(0, strPath.rfind('/') + 1);
        }
        achPath.resize(achPath.size() * 2);
    }
}

CLoadedLibrary::CLoadedLibrary(const std::string& strPath, const std::string& strHowToName)
    : m_hLibrary(nullptr) {
    struct stat st;
    if (::stat(strPath.c_str(), &st) != 0) {
        throw CHostError("cannot load the module '" + strPath + "': " + std::strerror(errno) +
                         " (" + strHowToName + ")");
    }
    if (!S_ISREG(st.st_mode)) {
        throw CHostError("cannot load the module '" + strPath + "': it is not a file");
    }
    // A relative path without a slash would make dlopen search the library path.
    std::string strOpen = strPath.find('/') == std::string::npos ? "./" + strPath : strPath;
    m_hLibrary = ::dlopen(strOpen.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_hLibrary == nullptr) {
        // dlerror clears its message once read, so it is called once and the answer kept.
        const char* pszError = ::dlerror();
        throw CHostError("cannot load the module '" + strPath +
                         "': " + (pszError != nullptr ? pszError : "dlopen failed"));
    }
}

CLoadedLibrary::~CLoadedLibrary() {
    ::dlclose(m_hLibrary);
}

void* CLoadedLibrary::Find(const char* pszName) const noexcept {
    ::dlerror();
    return ::dlsym(m_hLibrary, pszName);
}
