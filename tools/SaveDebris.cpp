#include "tools/SaveDebris.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace {

// The letters and digits that mkostemp puts in place of its template's six X.
constexpr size_t kUniqueLength = 6;
bool IsUniqueChar(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

std::string Resolved(const std::string& strPath) {
    struct stat st;
    if (::lstat(strPath.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return strPath;
    char* pszReal = ::realpath(strPath.c_str(), nullptr);
    if (pszReal == nullptr) return strPath;
    std::string strReal(pszReal);
    std::free(pszReal);
    return strReal;
}

}  // namespace

std::vector<CSaveDebris::CFound> CSaveDebris::Find(const std::string& strTarget) {
    std::string strPath = Resolved(strTarget);
    size_t nSlash = strPath.rfind('/');
    std::string strFolder = nSlash == std::string::npos ? "."
                            : nSlash == 0               ? "/"
                                                        : strPath.substr(0, nSlash);
    std::string strBase = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
    if (strBase.size() > kMaxBaseInName) strBase.resize(kMaxBaseInName);
    const std::string strPrefix = "." + strBase + ".sorvel-";

    std::vector<CFound> found;
    DIR* pDir = ::opendir(strFolder.c_str());
    if (pDir == nullptr) return found;
    while (const dirent* pEntry = ::readdir(pDir)) {
        std::string strName = pEntry->d_name;
        if (strName.size() != strPrefix.size() + kUniqueLength ||
            strName.compare(0, strPrefix.size(), strPrefix) != 0 ||
            !std::all_of(strName.begin() + static_cast<std::ptrdiff_t>(strPrefix.size()),
                         strName.end(), IsUniqueChar)) {
            continue;
        }
        std::string strFound = nSlash == std::string::npos ? strName
                               : strFolder == "/"          ? "/" + strName
                                                           : strFolder + "/" + strName;
        struct stat st;
        if (::lstat(strFound.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        found.push_back(CFound{strFound, static_cast<uint64_t>(st.st_size)});
    }
    ::closedir(pDir);
    std::sort(found.begin(), found.end(),
              [](const CFound& a, const CFound& b) { return a.m_strPath < b.m_strPath; });
    return found;
}
