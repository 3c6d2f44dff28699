// What the module shows the loader: one exported function, LoadApp.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace {

// The output of a command, and whether it ran and exited with 0.
bool RunCommand(const std::string& strCommand, std::string& strOutput) {
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (pPipe == nullptr) return false;
    char ach[4096];
    size_t n;
    while ((n = fread(ach, 1, sizeof ach, pPipe)) > 0) strOutput.append(ach, n);
    return pclose(pPipe) == 0;
}

// The module's defined dynamic symbols, each with its nm type letter.
std::map<std::string, char> DefinedDynamicSymbols(const std::string& strPath) {
    std::string strOutput;
    EXPECT_TRUE(RunCommand(
        std::string("'") + SORVEL_NM_PATH + "' -D --defined-only '" + strPath + "'", strOutput))
        << SORVEL_NM_PATH << " failed on " << strPath;
    std::map<std::string, char> symbols;
    std::istringstream lines(strOutput);
    std::string strLine;
    while (std::getline(lines, strLine)) {
        // "<value> <type> <name>", the value left out for absolute symbols.
        std::istringstream fields(strLine);
        std::string strValue, strType, strName;
        fields >> strValue >> strType >> strName;
        if (strName.empty()) std::swap(strName, strType), std::swap(strType, strValue);
        if (!strName.empty()) symbols[strName] = strType.empty() ? '?' : strType[0];
    }
    return symbols;
}

TEST(ExportsTest, TheModuleExportsLoadAppAlone) {
    std::map<std::string, char> symbols = DefinedDynamicSymbols(SORVEL_MODULE_PATH);
    EXPECT_EQ(symbols, (std::map<std::string, char>{{"LoadApp", 'T'}}));
}

}  // namespace
