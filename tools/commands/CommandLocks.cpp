#include "tools/commands/CommandLocks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sorvel/FileException.h"
#include "sorvel/StoreFileError.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"

namespace {

// A dry run finds its destination again this many times in a row when another command
// replaces or makes it meanwhile, as a change's lock does, before it counts as busy.
constexpr int kMaxReplacedInARow = 100;

// What the name of place holds now (a link not followed), into *pst; false when nothing.
bool FindIn(const CStorePath& place, struct stat* pst) {
    return place.GetFolder() >= 0 && ::fstatat(place.GetFolder(), place.GetName().c_str(), pst,
                                               place.IsInProc() ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool CCommandLocks::IsChange() const noexcept {
    return (m_eMode == ELockMode::exclusive || m_eMode == ELockMode::exclusiveMayCreate) &&
           !m_files.m_bShared && !m_files.m_bDryRun;
}

void CCommandLocks::Take(uint32_t nWaitSeconds, bool bSplitLinks) {
    if (m_eMode == ELockMode::none) return;
    for (const std::string& strSource : m_files.m_sources)
        m_sources.push_back(std::make_unique<CFileLock>(strSource, CFileLock::EMode::shared));
    if (m_eMode != ELockMode::shared && m_files.m_bDryRun) {
        TakeForDryRun(nWaitSeconds, bSplitLinks);
        return;
    }
    const bool bChange = IsChange();
    std::vector<CFileLock*> locks;
    for (const std::string& strTarget : m_files.m_targets) {
        m_targets.push_back(std::make_unique<CFileLock>(
            strTarget, bChange ? CFileLock::EMode::exclusive : CFileLock::EMode::shared,
            bChange && m_eMode == ELockMode::exclusiveMayCreate));
        locks.push_back(m_targets.back().get());
    }
    // The targets first: a source that is the same file shares its lock.
    for (const auto& pSource : m_sources) locks.push_back(pSource.get());
    CFileLock::Acquire(locks, nWaitSeconds, kHowToWait);
}

void CCommandLocks::TakeForDryRun(uint32_t nWaitSeconds, bool bSplitLinks) {
    const std::string& strDest = m_files.m_targets.at(0);
    const bool bMayBeMissing = m_eMode == ELockMode::exclusiveMayCreate;
    for (int nTry = 1;; ++nTry) {
        // The place is found before the file is opened, as a change finds it, so that a
        // link the change would not follow is refused here in the change's words.
        CStorePath place(strDest);
        struct stat st;
        std::unique_ptr<CFileLock> pDest;
        if (!bMayBeMissing || FindIn(place, &st))
            pDest = std::make_unique<CFileLock>(strDest, CFileLock::EMode::shared);
        std::vector<CFileLock*> locks;
        if (pDest) locks.push_back(pDest.get());
        for (const auto& pSource : m_sources) locks.push_back(pSource.get());
        CFileLock::Acquire(locks, nWaitSeconds, kHowToWait);
        // The checks are of the file locked, which must be the one the place holds now.
        bool bFound = FindIn(place, &st);
        if (pDest ? bFound && SameFile(st, pDest->GetStatus()) : !bFound) {
            // On a shared lock it only refuses: there is no place whose debris to remove.
            if (pDest) pDest->PrepareToChange(bSplitLinks, kHowToSplitLinks);
            CheckFolder(place, strDest, pDest != nullptr);
            m_targets.push_back(std::move(pDest));
            return;
        }
        if (nTry == kMaxReplacedInARow) {
            throw CStoreFileError(CStoreFileError::EKind::busy, strDest,
                                  "is being changed by another command; nothing was changed");
        }
    }
}

void CCommandLocks::Prepare(bool bSplitLinks) {
    for (const auto& pLock : m_targets) {
        pLock->PrepareToChange(bSplitLinks, kHowToSplitLinks);
        if (pLock->GetPlace() != nullptr)
            CheckFolder(*pLock->GetPlace(), pLock->GetPath(), !pLock->IsMissing());
    }
}

void CCommandLocks::CheckFolder(const CStorePath& place, const std::string& strFile, bool bExists) {
    // A save makes its temporary file in the folder and renames it there, so the folder is
    // checked before the work, and a dry run is refused as the save would be.
    int nError = place.GetFolderError();
    if (place.GetFolder() >= 0)
        nError = ::faccessat(place.GetFolder(), ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
    if (nError == 0) return;
    CFileException fault("cannot make a temporary file in", nError, place.GetFolderPath().c_str());
    throw CToolError(strFile, "not saved: " + CTextForm::FileFault(fault) +
                                  (bExists ? "; the file is unchanged" : "; no file was made"));
}
