// The file names export gives streams: safe, one a name, and read back exactly.
#include "tools/analysis/ExportName.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

namespace {

// Pins down how CExportName turns a stream's name into a file name and back. FileName's results
// are fed to NameOf, first from a table of pairs, then for single bytes and random short names.
// Names too long to spell out must read back as nullopt, and so must text that FileName would not
// write.
TEST(ExportNameTest, BytesThatAFileNameCannotOrShouldNotHoldAreEscaped) {
    const struct {
        std::string strName, strFile;
    } cases[] = {
        {"readme.txt", "readme.txt"},
        {"", "%"},
        {".", "%2e"},
        {"..", "%2e."},
        {".hidden", "%2ehidden"},
        {"a/b", "a%2fb"},
        {std::string("a\0b", 3), "a%00b"},
        {"100%", "100%25"},
        {"sp ace~", "sp%20ace%7e"},
        {"caf\xc3\xa9", "caf%c3%a9"},
        {"A-Z_a+z,=@0.9", "A-Z_a+z,=@0.9"},
        {"sorvel-export.json", "sorvel-export%2ejson"},
    };
    // A lone "%" can stand for the empty name because a real percent sign becomes "%25". The
    // manifest's own name gets its dot escaped, so no stream takes the manifest's place.
    for (const auto& c : cases) {
        EXPECT_EQ(CExportName::FileName(c.strName), c.strFile);
        EXPECT_EQ(CExportName::NameOf(c.strFile), c.strName) << c.strFile;
    }
}

TEST(ExportNameTest, EveryNameGivesOneSafeFileNameThatGivesItBack) {
    std::mt19937 random(13);
    std::set<std::string> files;
    size_t nNames = 0;
    auto Check = [&](const std::string& strName) {
        std::string strFile = CExportName::FileName(strName);
        EXPECT_FALSE(strFile.empty());
        EXPECT_EQ(strFile.find('/'), std::string::npos) << strFile;
        EXPECT_EQ(strFile.find('\0'), std::string::npos) << strFile;
        EXPECT_NE(strFile[0], '.') << strFile;
        EXPECT_NE(strFile, CExportName::kManifest);
        EXPECT_LE(strFile.size(), CExportName::kMaxFileName);
        // Getting the exact name back also shows that no other name shares this file name.
        EXPECT_EQ(CExportName::NameOf(strFile), strName) << strFile;
        files.insert(strFile);
        ++nNames;
    };
    for (int b = 0; b < 256; ++b) Check(std::string(1, static_cast<char>(b)));
    for (int i = 0; i < 2000; ++i) {
        // Lengths run from 0 to 11, so even fully escaped a name takes 33 bytes and is not cut.
        std::string strName(random() % 12, '\0');
        for (char& ch : strName) ch = "./%a\0\xff-"[random() % 7];
        if (files.count(CExportName::FileName(strName)) == 0) Check(strName);
    }
    EXPECT_EQ(files.size(), nNames) << "two names gave one file name";
}

TEST(ExportNameTest, ALongNameIsCutAtAWholeByteAndTellsItselfApartByAHash) {
    // Both names share their first 300 bytes, so only what follows the '~' can differ.
    const std::string strLong(300, 'a'), strOther = strLong + "b";
    const std::string strFile = CExportName::FileName(strLong);
    EXPECT_EQ(strFile, std::string(200, 'a') + strFile.substr(200));
    EXPECT_EQ(strFile[200], '~');
    EXPECT_EQ(strFile.size(), 217u);
    EXPECT_NE(CExportName::FileName(strOther), strFile);
    EXPECT_EQ(CExportName::NameOf(strFile), std::nullopt) << "its manifest holds the name";

    // 80 escaped bytes fill the limit exactly; one more is cut, never inside an escape.
    EXPECT_EQ(CExportName::FileName(std::string(80, '/')).size(), 240u);
    // Escaped, 81 slashes need 243 bytes. Of the 200 kept before the '~', 66 whole escapes fill
    // 198, and a 67th would end at 201.
    const std::string strCut = CExportName::FileName(std::string(81, '/'));
    EXPECT_EQ(strCut.substr(0, strCut.find('~')), [] {
        std::string str;
        for (int i = 0; i < 66; ++i) str += "%2f";
        return str;
    }());
}

TEST(ExportNameTest, OnlyTheFormThatExportGivesIsReadBack) {
    for (const char* pszFile :
         {"%2F", "a%2", "a%", "%zz", ".x", "a b", "%61", "x~0123", "a%2e.json"})
        EXPECT_EQ(CExportName::NameOf(pszFile), std::nullopt) << pszFile;
}

}  // namespace
