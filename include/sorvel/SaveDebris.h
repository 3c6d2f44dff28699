// CSaveDebris: the temporary files that saves of a store file left behind when they were
// killed (SIGKILL, a power cut) before they could remove them.
//
// A save of any host writes its temporary file beside the file it replaces, under a
// name that belongs to that file alone (CAtomicFile::IsTempNameOf()), and holds it
// under an exclusive lock until it is done. So a file of such a
// name that no process holds is the debris of a save that did not finish; a file that a
// live save holds is not. Debris is found only for the one target named, never for
// another store file of the same folder.
//
// Find() only looks, as check does; Remove() deletes what it finds, and is meant for a
// command that holds the target's exclusive lock, so that no save of the target of its
// own can be starting meanwhile. A file that cannot be opened or locked is left alone.
// The folder is read, and each file opened and removed, through the folder's
// descriptor (CStorePath), never a path. Nothing here raises: a folder that cannot be
// read, or a link that is not followed, has no debris to tell of.
#ifndef SORVEL_SAVEDEBRIS_H
#define SORVEL_SAVEDEBRIS_H

#include <cstdint>
#include <string>
#include <vector>

#include "sorvel/Export.h"
#include "sorvel/StorePath.h"

class SORVEL_HOST_API CSaveDebris {
public:
    class CFound {
    public:
        std::string m_strPath;  // the temporary file, in the target's folder
        uint64_t m_nBytes = 0;  // its size
    };

    CSaveDebris() = delete;

    // The debris of saves of strPath (a symbolic link stands for the file it points to),
    // sorted by name.
    static std::vector<CFound> Find(const std::string& strPath);
    // Removes the debris of saves of strPath and returns what it removed.
    static std::vector<CFound> Remove(const std::string& strPath);
    // The same, in the place already found.
    static std::vector<CFound> Remove(const CStorePath& place);

private:
    static std::vector<CFound> Collect(const std::string& strPath, bool bRemove);
    static std::vector<CFound> Collect(const CStorePath& place, bool bRemove);
};

#endif  // SORVEL_SAVEDEBRIS_H
