#include "sorvel/SaveDebris.h"

#include <exception>

// Looking for a path's debris in its place; reading the folder and taking the locks is
// the system's: SaveDebrisPosix.cpp, SaveDebrisWin32.cpp.

std::vector<CSaveDebris::CFound> CSaveDebris::Find(const std::string& strPath) {
    return Collect(strPath, false);
}

std::vector<CSaveDebris::CFound> CSaveDebris::Remove(const std::string& strPath) {
    return Collect(strPath, true);
}

std::vector<CSaveDebris::CFound> CSaveDebris::Remove(const CStorePath& place) {
    return Collect(place, true);
}

std::vector<CSaveDebris::CFound> CSaveDebris::Collect(const std::string& strPath, bool bRemove) {
    try {
        CStorePath place(strPath);
        return Collect(place, bRemove);
    } catch (const std::exception&) {
        return {};
    }
}
