// CExportFolder: the folder that export fills, made under a name of its own beside DIR
// and renamed to DIR at the end, so that DIR is there whole or not at all.
//
// Construction opens DIR's parent (links on the way are the kernel's to follow) and
// holds it; every later step goes through that descriptor. DIR must be missing or an
// empty folder, no symbolic link and no mount point; its last part must be its own name,
// not "." or ".." (a folder is put in its place by name). Then the debris of exports into
// DIR that were killed is removed (below), and the temporary folder is made:
// ".DIR.sorvel-XXXXXX" as saves name their temporary files (CAtomicFile::TempNamePrefix,
// six letters and digits), held open under an exclusive flock until the object goes.
// MakeFile() makes each file new in it. Commit() flushes every file made and the folder,
// and renames it to DIR: with RENAME_NOREPLACE when DIR was missing, so that whatever
// appears there meanwhile is never replaced, and over DIR when it was an empty folder,
// which the system does only while it is still empty (an empty folder replaced keeps its
// permissions, and its owner where the process may give it). Then the parent is flushed.
//
// A failure before the rename, or an object that goes without Commit(), removes the files
// made and the folder: nothing is left. A signal or SIGKILL leaves the folder under its
// temporary name, never as DIR, and the next export into DIR removes it: a folder of that
// name that no live export holds locked, with the regular files in it (anything else
// there keeps it). Faults raise CToolError, one line naming DIR as given (escaped). The
// object owns the parent's and the temporary folder's descriptors.
#ifndef SORVEL_TOOLS_FILES_EXPORTFOLDER_H
#define SORVEL_TOOLS_FILES_EXPORTFOLDER_H

#include <sys/stat.h>

#include <string>
#include <vector>

class CExportFolder {
public:
    explicit CExportFolder(const std::string& strDir);
    ~CExportFolder();
    CExportFolder(const CExportFolder&) = delete;
    CExportFolder& operator=(const CExportFolder&) = delete;

    // The file strName made new in the folder (never through a link), open for writing;
    // the descriptor is the caller's to close.
    int MakeFile(const std::string& strName);
    // How a file of the folder is named in messages: DIR/NAME.
    std::string Shown(const std::string& strName) const;
    // Flushes the folder, renames it to DIR and flushes DIR's parent. A failure of the
    // last flush raises with IsInPlace() true: DIR is whole but may not be on disk yet.
    void Commit();
    bool IsInPlace() const noexcept { return m_bInPlace; }

private:
    // DIR is missing, or an empty folder whose status m_stDir keeps.
    void CheckTarget();
    void RemoveDebris() const;
    void MakeTemporary();
    // Gives the temporary folder the permissions and owner of the empty DIR it replaces.
    void TakeModeOf() const;
    // Removes the files made and the temporary folder.
    void Discard() noexcept;

    std::string m_strDir;             // DIR as given
    std::string m_strShown;           // the same, escaped for messages
    std::string m_strName;            // DIR's last part, its name in the parent
    int m_hParent = -1;               // DIR's parent, held
    bool m_bReplace = false;          // DIR is an empty folder to be replaced
    struct stat m_stDir = {};         // that folder, as it was checked
    std::string m_strTempName;        // the temporary folder's name in the parent
    int m_hTemp = -1;                 // the temporary folder, open and locked
    std::vector<std::string> m_made;  // the files made in it
    bool m_bInPlace = false;          // renamed to DIR
};

#endif  // SORVEL_TOOLS_FILES_EXPORTFOLDER_H
