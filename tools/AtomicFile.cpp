#include "tools/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "sorvel/FileException.h"

namespace {

// Keeps the temporary name within the usual 255-byte limit for a name.
constexpr size_t kMaxBaseInTempName = 200;

// Where a path leads through symbolic links: the file they point to, or, for a link
// that dangles, the path where the file it names would be. A loop of links, or a chain
// too long, is left to the calls on the path to report.
std::string ResolveTarget(const std::string& strPath) {
    std::string strTarget = strPath;
    for (int nLinks = 0; nLinks < 40; ++nLinks) {
        struct stat st;
        if (::lstat(strTarget.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return strTarget;
        char* pszReal = ::realpath(strTarget.c_str(), nullptr);
        if (pszReal != nullptr) {
            std::string strReal(pszReal);
            std::free(pszReal);
            return strReal;
        }
        // Dangling: follow it one link further by hand.
        std::vector<char> achLink(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = ::readlink(strTarget.c_str(), achLink.data(), achLink.size());
        if (n < 0 || static_cast<size_t>(n) >= achLink.size()) return strPath;
        std::string strLink(achLink.data(), static_cast<size_t>(n));
        size_t nSlash = strTarget.rfind('/');
        if (strLink[0] != '/' && nSlash != std::string::npos)
            strLink = strTarget.substr(0, nSlash + 1) + strLink;
        strTarget = strLink;
    }
    return strPath;
}

mode_t CurrentUmask() {
    mode_t nMask = ::umask(0);
    ::umask(nMask);
    return nMask;
}

}  // namespace

CAtomicFile::CAtomicFile(const std::string& strPath) : m_strTarget(ResolveTarget(strPath)) {
    size_t nSlash = m_strTarget.rfind('/');
    m_strFolder = nSlash == std::string::npos ? "."
                  : nSlash == 0               ? "/"
                                              : m_strTarget.substr(0, nSlash);
    std::string strBase =
        nSlash == std::string::npos ? m_strTarget : m_strTarget.substr(nSlash + 1);
    if (strBase.size() > kMaxBaseInTempName) strBase.resize(kMaxBaseInTempName);

    struct stat st;
    if (::stat(m_strTarget.c_str(), &st) == 0) {
        m_bTargetExisted = true;
    } else if (errno != ENOENT) {
        throw CFileException("cannot look at", errno, m_strTarget.c_str());
    }

    std::string strTemplate = m_strFolder + "/." + strBase + ".sorvel-XXXXXX";
    std::vector<char> achName(strTemplate.begin(), strTemplate.end());
    achName.push_back('\0');
    int hFile = ::mkostemp(achName.data(), O_CLOEXEC);
    if (hFile < 0) {
        int nError = errno;
        throw CFileException("cannot make a temporary file in", nError, m_strFolder.c_str());
    }
    m_strTempPath = achName.data();
    try {
        m_pFile = std::make_unique<CFile>(hFile, m_strTempPath.c_str());
    } catch (...) {
        ::close(hFile);
        ::unlink(m_strTempPath.c_str());
        throw;
    }
    mode_t nMode = m_bTargetExisted ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (::fchmod(hFile, nMode) != 0) {
        int nError = errno;
        m_pFile.reset();
        ::unlink(m_strTempPath.c_str());
        throw CFileException("cannot set the permissions of", nError, m_strTempPath.c_str());
    }
    // Keeping the owner matters when root saves a user's file; others cannot, and
    // their file keeps their own ownership anyway.
    if (m_bTargetExisted && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        if (::fchown(hFile, st.st_uid, st.st_gid) != 0) {
            // Not fatal: the content is what counts.
        }
    }
}

CAtomicFile::~CAtomicFile() {
    if (m_bInPlace) return;
    m_pFile.reset();  // closes, swallowing errors
    ::unlink(m_strTempPath.c_str());
}

void CAtomicFile::Commit() {
    m_pFile->Flush();
    m_pFile->Close();
    if (::rename(m_strTempPath.c_str(), m_strTarget.c_str()) != 0) {
        throw CFileException("cannot rename the new file over", errno, m_strTarget.c_str());
    }
    m_bInPlace = true;
    int hFolder = ::open(m_strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (hFolder < 0) throw CFileException("cannot open the folder", errno, m_strFolder.c_str());
    int nResult = ::fsync(hFolder);
    int nError = errno;
    ::close(hFolder);
    if (nResult != 0) throw CFileException("cannot flush the folder", nError, m_strFolder.c_str());
}
