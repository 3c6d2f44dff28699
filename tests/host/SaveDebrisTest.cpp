// What an interrupted save leaves beside a file is found by the name CAtomicFile gives
// its temporary file, and nothing else is.
#include "sorvel/SaveDebris.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "sorvel/AtomicFile.h"
#include "tests/support/ScratchDir.h"

namespace {

TEST(SaveDebrisTest, ASaveThatWasKilledIsFoundAndNothingElse) {
    CScratchDir dir;
    const std::string strLong(230, 'n');  // cut and hashed in the temporary name
    for (const std::string& strName : {std::string("data.sv"), strLong}) {
        SCOPED_TRACE(strName.substr(0, 10));
        const std::string strTarget = dir / strName;
        CScratchDir::WriteFile(strTarget, "old");
        const std::string strPrefix = CAtomicFile::TempNamePrefix(strTarget);
        for (const char* pszDecoy : {"lock", "ABCDEFG", "abc-ef"})
            CScratchDir::WriteFile(dir / (strPrefix + pszDecoy), "x");
        CScratchDir::WriteFile(dir / (strName + ".sorvel-abcdef"), "x");
        ASSERT_TRUE(std::filesystem::create_directory(dir / (strPrefix + "Folder")));
        EXPECT_TRUE(CSaveDebris::Find(strTarget).empty());
        // What a save killed before its rename leaves: its file, held by no one.
        const std::string strKilled = dir / (strPrefix + "Kil1ed");
        CScratchDir::WriteFile(strKilled, "12345");
        {
            CAtomicFile save(strTarget);
            save.GetFile().Write("123", 3);
            std::vector<CSaveDebris::CFound> found = CSaveDebris::Find(strTarget);
            ASSERT_EQ(found.size(), 1u) << "the live save's file is not debris";
            EXPECT_EQ(found[0].m_strPath, strKilled);
            EXPECT_EQ(found[0].m_nBytes, 5u);
        }
        ASSERT_EQ(CSaveDebris::Find(strTarget).size(), 1u) << "the save cleaned up its own";
        ASSERT_TRUE(std::filesystem::remove(strKilled));
        EXPECT_TRUE(CSaveDebris::Find(strTarget).empty());
    }
}

#ifndef _WIN32
// A link is not followed on Windows (StorePathWin32.cpp).
TEST(SaveDebrisTest, ALinkIsFollowedAsASaveFollowsIt) {
    CScratchDir dir;
    ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
    CScratchDir::WriteFile(dir / "real/data.sv", "old");
    ASSERT_EQ(::symlink("real/data.sv", (dir / "link.sv").c_str()), 0);
    CScratchDir::WriteFile(dir / "real/.data.sv.sorvel-Kil1ed", "x");
    std::vector<CSaveDebris::CFound> found = CSaveDebris::Find(dir / "link.sv");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].m_strPath.find("/real/.data.sv.sorvel-"), std::string::npos)
        << found[0].m_strPath;
}
#endif

}  // namespace
