// CScratchDir: a fresh folder for one test, removed with everything in it afterwards,
// and the file helpers that tests use on it.
#ifndef SORVEL_TESTS_SUPPORT_SCRATCHDIR_H
#define SORVEL_TESTS_SUPPORT_SCRATCHDIR_H

#include <string>
#include <vector>

class CScratchDir {
public:
    CScratchDir();
    ~CScratchDir();
    CScratchDir(const CScratchDir&) = delete;
    CScratchDir& operator=(const CScratchDir&) = delete;

    const std::string& GetPath() const noexcept { return m_strPath; }
    // The path of strName inside the folder.
    std::string operator/(const std::string& strName) const { return m_strPath + "/" + strName; }
    // The names in the folder, sorted, without . and ..
    std::vector<std::string> List() const;

    static void WriteFile(const std::string& strPath, const std::string& strBytes);
    // The file's bytes; throws when it cannot be read.
    static std::string ReadFile(const std::string& strPath);
    static bool Exists(const std::string& strPath);

private:
    std::string m_strPath;
};

#endif  // SORVEL_TESTS_SUPPORT_SCRATCHDIR_H
