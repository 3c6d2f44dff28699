/*
 * Ties a temporary folder to an object's lifetime: the constructor makes it, or throws, and the
 * destructor removes the whole tree.
 */
#include "tests/support/ScratchDir.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/Platform.h"

CScratchDir::CScratchDir() : m_strPath(CTestPlatform::MakeTempFolder("sorvel-tool-test-")) {}

CScratchDir::~CScratchDir() {
    CTestPlatform::RemoveTree(m_strPath);
}

std::vector<std::string> CScratchDir::List() const {
    // The system lists names in no promised order; sorting lets a test compare the result with a
    // fixed list.
    std::vector<std::string> names = CTestPlatform::ListFolder(m_strPath);
    std::sort(names.begin(), names.end());
    return names;
}

void CScratchDir::WriteFile(const std::string& strPath, const std::string& strBytes) {
    // An existing file is replaced, and binary mode keeps line ends unchanged on Windows.
    std::ofstream file(strPath, std::ios::binary | std::ios::trunc);
    file.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
    if (!file) throw std::runtime_error("cannot write " + strPath);
}

std::string CScratchDir::ReadFile(const std::string& strPath) {
    std::ifstream file(strPath, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + strPath);
    std::ostringstream text;
    // An empty file sets text's fail bit here, but str() still returns the empty string that is
    // wanted.
    text << file.rdbuf();
    return text.str();
}

bool CScratchDir::Exists(const std::string& strPath) {
    return CTestPlatform::Exists(strPath);
}
