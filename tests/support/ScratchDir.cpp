#include "tests/support/ScratchDir.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

void RemoveTree(const std::string& strPath) {
    struct stat st;
    if (::lstat(strPath.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        ::chmod(strPath.c_str(), 0700);
        if (DIR* pDir = ::opendir(strPath.c_str())) {
            while (dirent* pEntry = ::readdir(pDir)) {
                std::string strName = pEntry->d_name;
                if (strName != "." && strName != "..") RemoveTree(strPath + "/" + strName);
            }
            ::closedir(pDir);
        }
        ::rmdir(strPath.c_str());
    } else {
        ::unlink(strPath.c_str());
    }
}

}  // namespace

CScratchDir::CScratchDir() {
    const char* pszBase = std::getenv("TMPDIR");
    std::string strTemplate =
        std::string(pszBase != nullptr && *pszBase != '\0' ? pszBase : "/tmp") +
        "/sorvel-tool-test-XXXXXX";
    if (::mkdtemp(&strTemplate[0]) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    m_strPath = strTemplate;
}

CScratchDir::~CScratchDir() {
    RemoveTree(m_strPath);
}

std::vector<std::string> CScratchDir::List() const {
    std::vector<std::string> names;
    if (DIR* pDir = ::opendir(m_strPath.c_str())) {
        while (dirent* pEntry = ::readdir(pDir)) {
            std::string strName = pEntry->d_name;
            if (strName != "." && strName != "..") names.push_back(strName);
        }
        ::closedir(pDir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void CScratchDir::WriteFile(const std::string& strPath, const std::string& strBytes) {
    std::ofstream file(strPath, std::ios::binary | std::ios::trunc);
    file.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
    if (!file) throw std::runtime_error("cannot write " + strPath);
}

std::string CScratchDir::ReadFile(const std::string& strPath) {
    std::ifstream file(strPath, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + strPath);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool CScratchDir::Exists(const std::string& strPath) {
    struct stat st;
    return ::lstat(strPath.c_str(), &st) == 0;
}
