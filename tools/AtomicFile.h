// CAtomicFile: a new version of a file, written beside it and put in its place whole.
//
// Construction makes a temporary file in the target's own folder (so that the final
// rename stays on one file system), named ".NAME.sorvel-XXXXXX" after the target
// (TempNamePrefix()), with the target's owner and group where the process may set
// them and the target's permissions, or those of a new file under the process's umask.
// The caller writes the new content into GetFile(). Commit() makes it durable and puts
// it in place: fsync, close, rename over the target, fsync of the folder. Until the
// rename the target is untouched; if Commit() is not reached or fails before the
// rename, the destructor removes the temporary file, so a failure at any point leaves
// the old file as it was and no debris.
//
// The temporary file is held under an exclusive lock (flock) from its making until the
// object goes, through the rename: a command that looks for the debris of killed saves
// (CSaveDebris) leaves a file alone while a live save holds it, and a command that
// opens the new file right after the rename waits until this save is wholly done.
// While the temporary file exists under its own name, SIGINT, SIGTERM and SIGHUP remove
// it before they end the program (CSignalCleanup).
//
// A target that is a symbolic link is resolved first: the file it points to is
// replaced and the link stays. Failures raise CFileException naming the path and the
// system's error.
#ifndef SORVEL_TOOLS_ATOMICFILE_H
#define SORVEL_TOOLS_ATOMICFILE_H

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>

#include "sorvel/File.h"

class CAtomicFile {
public:
    // The characters mkstemp puts after TempNamePrefix().
    static constexpr size_t kTempSuffixLength = 6;

    explicit CAtomicFile(const std::string& strPath);
    ~CAtomicFile();
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    // The temporary file, open for writing.
    CFile& GetFile() const noexcept { return *m_pFile; }
    // True once the rename has put the new file in place.
    bool IsInPlace() const noexcept { return m_bInPlace; }

    // Flushes, closes and renames the temporary file over the target, then flushes the
    // folder. A failure after the rename (of the folder's flush) raises with
    // IsInPlace() true: the new content is in place but may not be durable yet.
    void Commit();

    // The file that a save of strPath replaces: the file a symbolic link points to, or
    // strPath itself; for a dangling link, the path where the file it names would be.
    static std::string ResolveTarget(const std::string& strPath);
    // The folder that holds strTarget ("." for a bare name).
    static std::string FolderOf(const std::string& strTarget);
    // The name, without the folder, that every temporary file of a save of strTarget
    // begins with: "." and the target's name and ".sorvel-". A name too long for that
    // to fit the usual 255-byte limit is cut and followed by a hash of the whole, so
    // that two targets share the prefix only when their names are the same.
    static std::string TempNamePrefix(const std::string& strTarget);

private:
    // Gives the temporary file the target's owner, group and permissions.
    void TakeOwnerAndMode(bool bTargetExists, const struct stat& st);
    // Closes and removes the temporary file and gives up its lock.
    void Discard() noexcept;

    std::string m_strTarget;         // the file to replace, symbolic links resolved
    std::string m_strFolder;         // its folder
    std::string m_strTempPath;       // the temporary file
    std::unique_ptr<CFile> m_pFile;  // the temporary file, open
    int m_hLock = -1;                // a second descriptor of the temporary file, locked
    bool m_bInPlace = false;         // the rename has happened
};

#endif  // SORVEL_TOOLS_ATOMICFILE_H
