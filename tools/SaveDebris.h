// CSaveDebris: what interrupted saves of a store file left beside it.
//
// A save writes the new content into a temporary file in the target's folder and renames
// it over the target (CAtomicFile); a save that was killed before the rename leaves that
// file behind. Its name is the one CAtomicFile gives: a dot, the target's name (its first
// kMaxBaseInName bytes), ".sorvel-" and six letters or digits. A symbolic link is followed
// first, as a save follows it. A save running at this moment makes such a file too, so a
// file found is debris only when no save is running.
#ifndef SORVEL_TOOLS_SAVEDEBRIS_H
#define SORVEL_TOOLS_SAVEDEBRIS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CSaveDebris {
public:
    // The bytes of the target's name that a temporary name keeps, as CAtomicFile cuts it.
    static constexpr size_t kMaxBaseInName = 200;

    class CFound {
    public:
        std::string m_strPath;  // the temporary file, in the target's folder
        uint64_t m_nBytes = 0;  // its length
    };

    CSaveDebris() = delete;

    // The temporary files of saves of strTarget that are there now, by name; none when the
    // folder cannot be read.
    static std::vector<CFound> Find(const std::string& strTarget);
};

#endif  // SORVEL_TOOLS_SAVEDEBRIS_H
