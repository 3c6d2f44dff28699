/*
 * Lists the temporary files that saves of one store left in its folder and, with bRemove, deletes
 * them. Matching names are gathered and sorted first; then each file is opened and judged through
 * its descriptor. One that cannot be opened, locked at once or removed is left out of the result.
 */
#include "sorvel/SaveDebris.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "sorvel/AtomicFile.h"

std::vector<CSaveDebris::CFound> CSaveDebris::Collect(const CStorePath& place, bool bRemove) {
    const int hFolder = place.GetFolder();
    if (hFolder < 0) return {};
    std::vector<std::string> candidates;
    // closedir also closes the descriptor given to fdopendir, so the folder is opened anew and the
    // place's own descriptor stays usable.
    int hList = ::openat(hFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR* pDir = hList < 0 ? nullptr : ::fdopendir(hList)) {
        while (dirent* pEntry = ::readdir(pDir)) {
            if (CAtomicFile::IsTempNameOf(pEntry->d_name, place.GetName()))
                candidates.emplace_back(pEntry->d_name);
        }
        ::closedir(pDir);
    } else if (hList >= 0) {
        ::close(hList);
    }
    std::sort(candidates.begin(), candidates.end());

    const std::string& strFolder = place.GetFolderPath();
    std::vector<CFound> found;
    for (const std::string& strName : candidates) {
        // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO with no writer from
        // blocking the open.
        int hFile =
            ::openat(hFolder, strName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (hFile < 0) continue;
        struct stat st, stNow;
        // A live save holds its file exclusively; looking needs only to share.
        bool bDebris = ::fstat(hFile, &st) == 0 && S_ISREG(st.st_mode) &&
                       ::flock(hFile, (bRemove ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
        // The name must still be that file when it goes.
        if (bDebris && bRemove) {
            // The same inode and device show that the name still leads to the locked file; the
            // lock is held until the close below.
            bDebris = ::fstatat(hFolder, strName.c_str(), &stNow, AT_SYMLINK_NOFOLLOW) == 0 &&
                      stNow.st_ino == st.st_ino && stNow.st_dev == st.st_dev &&
                      ::unlinkat(hFolder, strName.c_str(), 0) == 0;
        }
        ::close(hFile);
        if (bDebris) {
            std::string strShown = strFolder == "/" ? "/" + strName : strFolder + "/" + strName;
            found.push_back(CFound{strShown, static_cast<uint64_t>(st.st_size)});
        }
    }
    return found;
}
