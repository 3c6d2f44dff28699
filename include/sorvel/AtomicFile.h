// CAtomicFile: a new version of a store file, written beside it and put in its place
// whole.
//
// Construction finds the file's place (CStorePath: its folder held open, links followed
// only where the system would follow them) and makes a temporary file in that folder
// (so that the final rename stays on one file system), named ".NAME.sorvel-XXXXXX"
// after the file (TempNamePrefix() and kTempSuffixLength letters and digits), with the
// file's owner and group where the process may set them and the file's permissions,
// or those of a new file under the process's umask. Every host names its temporary
// files so, and so finds the debris of the others' killed saves (CSaveDebris). The
// caller writes the new content into GetFile(). Commit() makes it durable and puts it
// in place: fsync, close, rename over the file, fsync of the folder. Until the rename
// the file is untouched; if Commit() is not reached or fails before the rename, the
// destructor removes the temporary file, so a failure at any point leaves the old file
// as it was and no debris.
//
// The temporary file is held under an exclusive lock (flock) from its making until the
// object goes, through the rename: a command that looks for the debris of killed saves
// leaves a file alone while a live save holds it, and a command that opens the new
// file right after the rename waits until this save is wholly done (ReleaseLock() hands
// that lock on). While the temporary file exists under its own name, SIGINT, SIGTERM
// and SIGHUP remove it before they end the program, where the host installed that
// (CSignalCleanup).
//
// A file that is there and is not a regular file (a folder, a device, a named pipe) is
// never replaced: CStoreFileError. Failures of the system raise CFileException naming
// the path and the system's error.
#ifndef SORVEL_ATOMICFILE_H
#define SORVEL_ATOMICFILE_H

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>

#include "sorvel/Export.h"
#include "sorvel/File.h"
#include "sorvel/StorePath.h"

class SORVEL_HOST_API CAtomicFile {
public:
    // The letters and digits that follow TempNamePrefix() in a temporary file's name.
    static constexpr size_t kTempSuffixLength = 6;

    explicit CAtomicFile(const std::string& strPath);
    ~CAtomicFile();
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    // The temporary file, open for writing.
    CFile& GetFile() const noexcept { return *m_pFile; }
    // Where the file lies.
    const CStorePath& GetPlace() const noexcept { return m_place; }
    // True once the rename has put the new file in place.
    bool IsInPlace() const noexcept { return m_bInPlace; }

    // Flushes, closes and renames the temporary file over the target, then flushes the
    // folder. A failure after the rename (of the folder's flush) raises with
    // IsInPlace() true: the new content is in place but may not be durable yet.
    void Commit();
    // After Commit(): a descriptor of the new file, open for reading and under the
    // exclusive lock the save held, which is the caller's to close from now on.
    int ReleaseLock() noexcept;

    // The name, without the folder, that every temporary file of a save of the file
    // named strName begins with: "." and the name and ".sorvel-". A name too long for
    // that to fit the usual 255-byte limit is cut and followed by a hash of the whole,
    // so that two files share the prefix only when their names are the same.
    static std::string TempNamePrefix(const std::string& strName);
    // A temporary name for the file named strName: TempNamePrefix() and
    // kTempSuffixLength letters and digits, different in each call and each process.
    // Whoever makes a file or folder under it must make it exclusively (O_EXCL, mkdir)
    // and try another name when it exists.
    static std::string NewTempName(const std::string& strName);
    // Whether strName (a name in a folder) is a temporary file's name for the file
    // named strTarget in the same folder.
    static bool IsTempNameOf(const std::string& strName, const std::string& strTarget);

private:
    // Gives the temporary file the target's owner, group and permissions.
    void TakeOwnerAndMode(bool bTargetExists, const struct stat& st);
    // Closes and removes the temporary file and gives up its lock.
    void Discard() noexcept;

    CStorePath m_place;              // the file to replace, and its folder
    std::string m_strTempName;       // the temporary file's name in the folder
    std::string m_strTempPath;       // the same, as a path for messages
    std::unique_ptr<CFile> m_pFile;  // the temporary file, open
    int m_hLock = -1;                // a second descriptor of the temporary file, locked
    bool m_bInPlace = false;         // the rename has happened
};

#endif  // SORVEL_ATOMICFILE_H
