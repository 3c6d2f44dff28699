/*
 * Finds the temporary files that belong to one target and, on request, deletes them. Find and
 * Remove share Collect and differ in its flag, which selects the kind of lock and whether the file
 * is unlinked. Collect first gathers matching names, then opens and locks each file, because a
 * name alone cannot tell an abandoned file from one that a running save still holds.
 */
#include "tools/SaveDebris.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "tools/AtomicFile.h"

namespace {

// mkstemp's characters.
bool IsTempSuffix(const std::string& strName, size_t nFrom) {
    // The length must match exactly, so a longer name that merely starts the same way is left out.
    if (strName.size() != nFrom + CAtomicFile::kTempSuffixLength) return false;
    for (size_t i = nFrom; i < strName.size(); ++i) {
        // The cast is needed because isalnum is undefined for negative char values.
        if (std::isalnum(static_cast<unsigned char>(strName[i])) == 0) return false;
    }
    return true;
}

}  // namespace

std::vector<CSaveDebris::CFound> CSaveDebris::Find(const std::string& strPath) {
    return Collect(strPath, false);
}

std::vector<CSaveDebris::CFound> CSaveDebris::Remove(const std::string& strPath) {
    return Collect(strPath, true);
}

std::vector<CSaveDebris::CFound> CSaveDebris::Collect(const std::string& strPath, bool bRemove) {
    std::string strTarget = CAtomicFile::ResolveTarget(strPath);
    std::string strFolder = CAtomicFile::FolderOf(strTarget);
    std::string strPrefix = CAtomicFile::TempNamePrefix(strTarget);
    std::vector<std::string> candidates;
    if (DIR* pDir = ::opendir(strFolder.c_str())) {
        while (dirent* pEntry = ::readdir(pDir)) {
            std::string strName = pEntry->d_name;
            if (strName.compare(0, strPrefix.size(), strPrefix) == 0 &&
                IsTempSuffix(strName, strPrefix.size()))
                candidates.push_back(strName);
        }
        ::closedir(pDir);
    }
    // readdir promises no order; sorting makes the result repeatable.
    std::sort(candidates.begin(), candidates.end());

    std::vector<CFound> found;
    for (const std::string& strName : candidates) {
        std::string strFile = strFolder + "/" + strName;
        // O_NOFOLLOW refuses a symbolic link under such a name, and O_NONBLOCK keeps a FIFO from
        // blocking the open.
        int hFile = ::open(strFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (hFile < 0) continue;
        struct stat st, stNow;
        // A live save holds its file exclusively; looking needs only to share.
        bool bDebris = ::fstat(hFile, &st) == 0 && S_ISREG(st.st_mode) &&
                       ::flock(hFile, (bRemove ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
        // The name must still be that file when it goes.
        if (bDebris && bRemove) {
            // Device and inode together identify a file. If the name was given to another file
            // after the open, they differ and nothing is unlinked; a failed unlink also keeps the
            // file out of the result.
            bDebris = ::lstat(strFile.c_str(), &stNow) == 0 && stNow.st_ino == st.st_ino &&
                      stNow.st_dev == st.st_dev && ::unlink(strFile.c_str()) == 0;
        }
        ::close(hFile);
        if (bDebris) found.push_back(CFound{strFile, static_cast<uint64_t>(st.st_size)});
    }
    return found;
}
