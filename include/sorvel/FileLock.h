// CFileLock: the store file a command works on, open and under an advisory lock, so that
// commands on one file never overlap in a way that loses an update or mixes versions.
//
// A command that changes a file holds an exclusive lock from before it reads the first
// byte until the new file is in place; a command that only reads holds a shared one
// while it reads. The locks are flock locks, which the kernel drops when a process
// dies, so a killed command never leaves a file locked. They are advisory: only
// programs that take them (every command of this program) keep to them.
//
// A save replaces the file by renaming a new one over its path, and a lock belongs to
// the file, not to the path. So a lock is only held once the path still names the very
// file that was opened and locked (the same device and inode); when another command has
// replaced it meanwhile, the new file is opened and locked instead. A writer keeps its
// lock on the old file until after its rename, and holds the new file too from its
// making (CAtomicFile), so a command that waited always reads the newest whole file.
//
// A command that changes a file finds its place first (CStorePath: links followed only
// where the system would follow them, the folder held open) and opens the name in that
// folder without following a link, so that the file locked is the file a save
// replaces. A reader opens the path as the system resolves it, but refuses another
// user's link in a shared sticky folder as a change does. A command that may make its
// file (new, copy to a missing file) and finds no file locks the folder that the file
// would be made in instead: two such commands never both make the file, and the one
// that comes second finds it made.
//
// Only a regular file is a store file. A folder, a device, a socket or a named pipe
// (FIFO) is refused at once with CStoreFileError, and opening never waits for a FIFO's
// writer; a reader may read a pipe that has no name (standard input), unlocked, as it
// comes, since there is nothing of it to replace.
//
// Acquire() takes a set of locks all at once or none, trying them in turn and, when one
// is held elsewhere, giving all back and trying again after a pause, up to the wait
// limit; it never holds one lock while it waits for another, so two commands that lock
// the same files in opposite orders cannot block each other. Two paths of one set that
// name one file share its lock (the first's, so the exclusive one comes first).
//
// Errors raise: CFileException when a file cannot be opened ("cannot open 'f.sv': No
// such file or directory"), CStoreFileError for what is no store file, a link that is
// not followed, and a lock not had within the limit ("f.sv: is being changed by another
// command; nothing was changed (gave up after 10 s)").
#ifndef SORVEL_FILELOCK_H
#define SORVEL_FILELOCK_H

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sorvel/Export.h"
#include "sorvel/StorePath.h"

class SORVEL_HOST_API CFileLock {
public:
    enum class EMode { shared, exclusive };
    // How long a command waits for its locks unless told (--wait).
    static constexpr uint32_t kDefaultWaitSeconds = 10;

    // A lock on the file strPath, not taken yet. bMayBeMissing: a missing file is no
    // error; its folder is locked instead (only with EMode::exclusive).
    CFileLock(std::string strPath, EMode eMode, bool bMayBeMissing = false);
    ~CFileLock();
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    // Takes every lock of locks, waiting up to nWaitSeconds for them all; what any of
    // them held before is given back first. strHowToWait, when given, ends the words of
    // a lock not had in time (how the host's user sets the limit).
    static void Acquire(const std::vector<CFileLock*>& locks, uint32_t nWaitSeconds,
                        const std::string& strHowToWait = std::string());
    void Acquire(uint32_t nWaitSeconds, const std::string& strHowToWait = std::string()) {
        Acquire({this}, nWaitSeconds, strHowToWait);
    }

    const std::string& GetPath() const noexcept { return m_strPath; }
    // After Acquire(): the path named no file, and the folder is locked instead.
    bool IsMissing() const noexcept { return m_bMissing; }
    // After Acquire() of a file that exists: the file, open for reading, and what fstat
    // said of it. The descriptor stays the lock's; readers take a duplicate.
    int GetDescriptor() const noexcept { return m_hFile; }
    const struct stat& GetStatus() const noexcept { return m_st; }
    // After Acquire() of an exclusive lock, before a change: raises CStoreFileError
    // (EKind::refused) for a file that the user may not write, or that has several
    // names (hard links) unless bSplitLinks, since a save gives the new content to this
    // name alone; strHowToSplit ends those words. Then removes the debris of killed
    // saves of the file (CSaveDebris), which the exclusive lock makes safe.
    // After Acquire() of a shared lock (a dry run) it only raises: it removes nothing.
    void PrepareToChange(bool bSplitLinks, const std::string& strHowToSplit = std::string());
    // After Acquire() of an exclusive lock: where the file lies (or would be made).
    const CStorePath* GetPlace() const noexcept { return m_pPlace.get(); }
    // After a save replaced the locked file: hNewFile, a descriptor of the new file
    // that holds its exclusive lock, becomes the lock's (CAtomicFile::ReleaseLock()).
    void TakeOver(int hNewFile);

private:
    enum class EAttempt { held, busy, again };

    // One try, without waiting; earlier holds the locks of the set already held.
    EAttempt TryAcquire(const std::vector<CFileLock*>& earlier);
    // Opens the file for the lock wanted, without waiting for a FIFO; -1 with errno set.
    int OpenFile();
    // Locks the folder of a missing file.
    EAttempt TryFolder();
    // Gives the lock back and closes what it opened.
    void Release() noexcept;

    std::string m_strPath;                 // the store file
    std::unique_ptr<CStorePath> m_pPlace;  // its place, for an exclusive lock
    EMode m_eMode;                         // the lock wanted
    bool m_bMayBeMissing;                  // a missing file locks its folder
    int m_hFile = -1;         // the file, open for reading; -1 when not held or missing
    int m_hFolder = -1;       // the folder, locked, when the file was missing
    bool m_bOwnsFile = true;  // false when the descriptor is another lock's of the set
    bool m_bMissing = false;  // held as the folder's lock
    struct stat m_st = {};    // the file, as fstat saw it when locked
};

#endif  // SORVEL_FILELOCK_H
