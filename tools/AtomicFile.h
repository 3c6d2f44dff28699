// CAtomicFile: a new version of a file, written beside it and put in its place whole.
//
// Construction makes a temporary file in the target's own folder (so that the final
// rename stays on one file system), with the target's permissions, or those of a new
// file under the process's umask. The caller writes the new content into GetFile().
// Commit() makes it durable and puts it in place: fsync, close, rename over the
// target, fsync of the folder. Until the rename the target is untouched; if Commit()
// is not reached or fails before the rename, the destructor removes the temporary
// file, so a failure at any point leaves the old file as it was and no debris.
//
// A target that is a symbolic link is resolved first: the file it points to is
// replaced and the link stays. Failures raise CFileException naming the path and the
// system's error.
#ifndef SORVEL_TOOLS_ATOMICFILE_H
#define SORVEL_TOOLS_ATOMICFILE_H

#include <memory>
#include <string>

#include "sorvel/File.h"

class CAtomicFile {
public:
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

private:
    std::string m_strTarget;         // the file to replace, symbolic links resolved
    std::string m_strFolder;         // its folder
    std::string m_strTempPath;       // the temporary file
    std::unique_ptr<CFile> m_pFile;  // the temporary file, open
    bool m_bTargetExisted = false;   // a file stood at the target
    bool m_bInPlace = false;         // the rename has happened
};

#endif  // SORVEL_TOOLS_ATOMICFILE_H
