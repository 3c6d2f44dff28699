// CCommandLocks: the locks of a command's files, taken by the one protocol every command
// follows, and held until the object goes.
//
// Take() waits, up to --wait, for all the files at once or none (CFileLock::Acquire), so
// that two commands never wait on each other: shared locks on what a command only reads;
// for a change, the exclusive lock on the file it replaces, from before its first byte is
// read until the new file is in place. Prepare() then refuses a file that may not be
// replaced (one the user could not open for writing, one of several names unless
// --split-links, one whose folder is missing or may not be written, in the save's own
// words, before the work) and removes the debris of saves that did not finish. A dry run
// of a change takes shared locks and makes every check of the change but removes nothing:
// its destination's place is found as a change finds it (CStorePath), it must still be
// the file locked, and a missing one that the change would make gets no lock (null).
#ifndef SORVEL_TOOLS_COMMANDS_COMMANDLOCKS_H
#define SORVEL_TOOLS_COMMANDS_COMMANDLOCKS_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "sorvel/FileLock.h"
#include "sorvel/StorePath.h"
#include "tools/commands/Command.h"

class CCommandLocks {
public:
    CCommandLocks(ELockMode eMode, CLockedFiles files)
        : m_eMode(eMode), m_files(std::move(files)) {}
    CCommandLocks(const CCommandLocks&) = delete;
    CCommandLocks& operator=(const CCommandLocks&) = delete;

    // Waits for the locks, up to nWaitSeconds.
    void Take(uint32_t nWaitSeconds, bool bSplitLinks);
    // Refuses a target that may not be replaced and removes the debris of its saves.
    // REQUIRES: Take() returned, in a mode that changes.
    void Prepare(bool bSplitLinks);
    // The mode taken changes a file (not shared, not a dry run).
    bool IsChange() const noexcept;

    // The i-th target's lock; null for a dry run's destination that is missing.
    CFileLock* GetTarget(size_t i = 0) const noexcept { return m_targets.at(i).get(); }
    const CFileLock& GetSource(size_t i) const { return *m_sources.at(i); }
    size_t GetSourceCount() const noexcept { return m_sources.size(); }

    // Refuses, in the words of a failed save, a file (bExists) or a new one at place whose
    // folder is missing or may not be written and passed through by this user.
    static void CheckFolder(const CStorePath& place, const std::string& strFile, bool bExists);

private:
    // A dry run's locks on the one target and the sources.
    void TakeForDryRun(uint32_t nWaitSeconds, bool bSplitLinks);

    ELockMode m_eMode;
    CLockedFiles m_files;
    std::vector<std::unique_ptr<CFileLock>> m_targets;  // in m_files.m_targets' order
    std::vector<std::unique_ptr<CFileLock>> m_sources;  // in m_files.m_sources' order
};

#endif  // SORVEL_TOOLS_COMMANDS_COMMANDLOCKS_H
