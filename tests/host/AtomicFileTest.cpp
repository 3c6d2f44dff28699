#include "sorvel/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <string>
#include <vector>

#include "sorvel/FileException.h"
#include "sorvel/SaveDebris.h"
#include "tests/host/HeldLock.h"
#include "tests/support/ScratchDir.h"

namespace {

class AtomicFileTest : public ::testing::Test {
protected:
    static void Write(CAtomicFile& file, const std::string& str) {
        file.GetFile().Write(str.data(), static_cast<uint32_t>(str.size()));
    }
#ifndef _WIN32
    static mode_t ModeOf(const std::string& strPath) {
        struct stat st;
        EXPECT_EQ(::stat(strPath.c_str(), &st), 0) << strPath;
        return st.st_mode & 07777;
    }
#endif
    CScratchDir m_dir;
};

TEST_F(AtomicFileTest, ReplacesTheFileWholeAndKeepsItsPermissions) {
    const std::string strPath = m_dir / "data.sv";
    CScratchDir::WriteFile(strPath, "old content");
#ifndef _WIN32
    ASSERT_EQ(::chmod(strPath.c_str(), 0640), 0);
#endif
    {
        CAtomicFile file(strPath);
        Write(file, "new");
        EXPECT_EQ(CScratchDir::ReadFile(strPath), "old content") << "untouched until the commit";
        EXPECT_EQ(m_dir.List().size(), 2u) << "the temporary file lies beside it";
        file.Commit();
        EXPECT_TRUE(file.IsInPlace());
    }
    EXPECT_EQ(CScratchDir::ReadFile(strPath), "new");
#ifndef _WIN32
    // Windows has no mode to keep: a new file gets what its folder gives.
    EXPECT_EQ(ModeOf(strPath), 0640u);
#endif
    EXPECT_EQ(m_dir.List(), std::vector<std::string>{"data.sv"});
}

#ifndef _WIN32
// Windows has no umask: a new file gets the permissions its folder gives.
TEST_F(AtomicFileTest, ANewFileGetsTheUmasksPermissions) {
    const std::string strPath = m_dir / "fresh.sv";
    mode_t nOld = ::umask(027);
    {
        CAtomicFile file(strPath);
        Write(file, "x");
        file.Commit();
    }
    ::umask(nOld);
    EXPECT_EQ(ModeOf(strPath), 0640u);
}
#endif

TEST_F(AtomicFileTest, WithoutACommitTheOldFileStaysAndNoDebrisRemains) {
    const std::string strPath = m_dir / "data.sv";
    CScratchDir::WriteFile(strPath, "old content");
    {
        CAtomicFile file(strPath);
        Write(file, "half of the new");
    }
    EXPECT_EQ(CScratchDir::ReadFile(strPath), "old content");
    EXPECT_EQ(m_dir.List(), std::vector<std::string>{"data.sv"});
    {
        CAtomicFile file(m_dir / "never.sv");
        Write(file, "abandoned");
    }
    EXPECT_EQ(m_dir.List(), std::vector<std::string>{"data.sv"});
}

#ifndef _WIN32
// Windows refuses a link at a store file's name (StorePathWin32.cpp): it is not followed.
TEST_F(AtomicFileTest, ReplacesTheFileALinkPointsToAndKeepsTheLink) {
    const std::string strTarget = m_dir / "real.sv", strLink = m_dir / "link.sv";
    CScratchDir::WriteFile(strTarget, "old");
    ASSERT_EQ(::symlink("real.sv", strLink.c_str()), 0);
    {
        CAtomicFile file(strLink);
        Write(file, "new");
        file.Commit();
    }
    struct stat st;
    ASSERT_EQ(::lstat(strLink.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(CScratchDir::ReadFile(strTarget), "new");
}
#endif

TEST_F(AtomicFileTest, AMissingFolderIsAFailureNamingIt) {
    const std::string strFolder = m_dir / "missing";
    try {
        CAtomicFile file(strFolder + "/data.sv");
        FAIL() << "made a file in a missing folder";
    } catch (const CFileException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot make a temporary file in '" + strFolder + "': No such file or directory");
    }
}

#ifndef _WIN32
// A folder's mode does not stop a Windows program from writing into it.
TEST_F(AtomicFileTest, AFolderThatCannotBeWrittenIsAFailureNamingIt) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    const std::string strLocked = m_dir / "locked";
    ASSERT_EQ(::mkdir(strLocked.c_str(), 0500), 0);
    try {
        CAtomicFile file(strLocked + "/data.sv");
        FAIL() << "made a file in a folder without write permission";
    } catch (const CFileException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot make a temporary file in '" + strLocked + "': Permission denied");
    }
}
#endif

// A save holds its temporary file from its making, and the new file through the rename
// until it is done: debris is only what no live save holds.
TEST_F(AtomicFileTest, ASaveHoldsItsTemporaryFileUntilItIsDone) {
    const std::string strPath = m_dir / "data.sv";
    CScratchDir::WriteFile(strPath, "old");
    {
        CAtomicFile file(strPath);
        const std::string strTemp = file.GetFile().GetFilePath();
        EXPECT_EQ(strTemp.rfind(m_dir.GetPath() + "/.data.sv.sorvel-", 0), 0u) << strTemp;
        EXPECT_FALSE(CHeldLock::IsFree(strTemp));
        EXPECT_TRUE(CSaveDebris::Find(strPath).empty()) << "a live save leaves no debris";
        Write(file, "new");
        file.Commit();
        EXPECT_FALSE(CHeldLock::IsFree(strPath)) << "the new file is held until the save is done";
    }
    EXPECT_TRUE(CHeldLock::IsFree(strPath));
}

TEST_F(AtomicFileTest, TemporaryNamesBelongToOneTargetAndFitTheLimitOfANameWhateverItsLength) {
    const std::string strLong(240, 'n');
    const struct {
        std::string strA, strB;
    } pairs[] = {
        {"f.sv", "g.sv"},
        {strLong + "a", strLong + "b"},  // the same up to where the temporary name cuts them
        {std::string(255, 'x'), std::string(254, 'x')},
    };
    for (const auto& pair : pairs) {
        std::string strA = CAtomicFile::TempNamePrefix(m_dir / pair.strA);
        std::string strB = CAtomicFile::TempNamePrefix(m_dir / pair.strB);
        EXPECT_NE(strA, strB);
        EXPECT_LE(strA.size() + CAtomicFile::kTempSuffixLength, 255u);
        EXPECT_EQ(strA.find('/'), std::string::npos);
    }
    // A name at the system's limit is saved like any other.
    const std::string strPath = m_dir / std::string(255, 'x');
    CScratchDir::WriteFile(strPath, "old");
    {
        CAtomicFile file(strPath);
        Write(file, "new");
        file.Commit();
    }
    EXPECT_EQ(CScratchDir::ReadFile(strPath), "new");
    EXPECT_EQ(m_dir.List(), std::vector<std::string>{std::string(255, 'x')});
}

// What killed saves of one file left: only names of that file's temporary files, only
// what no live save holds, and never another file's.
TEST_F(AtomicFileTest, DebrisIsWhatNoLiveSaveOfThisFileHolds) {
    const std::string strPath = m_dir / "f.sv";
    CScratchDir::WriteFile(strPath, "store");
    const std::vector<std::string> names = {
        ".f.sv.sorvel-Ab12Cd",    // debris
        ".f.sv.sorvel-Zz9900",    // debris
        ".f.sv.sorvel-Ab12C",     // too short for mkstemp's six
        ".f.sv.sorvel-Ab12Cd.x",  // something else
        ".f.sv.sorvel-Ab_2Cd",    // not mkstemp's characters
        ".g.sv.sorvel-Ab12Cd",    // another store's
        ".f.sv.sorvel-Live00",    // held by a live save
        "f.sv.sorvel-Ab12Cd",     // not hidden
    };
    for (const std::string& strName : names) CScratchDir::WriteFile(m_dir / strName, "debris");
    CHeldLock live(m_dir / ".f.sv.sorvel-Live00", true);

    std::vector<std::string> ways = {strPath};
#ifndef _WIN32
    // A link is not followed on Windows (StorePathWin32.cpp).
    const std::string strLink = m_dir / "link.sv";
    ASSERT_EQ(::symlink("f.sv", strLink.c_str()), 0);
    ways.push_back(strLink);
#endif
    for (const std::string& strAs : ways) {
        std::vector<CSaveDebris::CFound> found = CSaveDebris::Find(strAs);
        ASSERT_EQ(found.size(), 2u) << strAs;
        EXPECT_EQ(found[0].m_strPath, m_dir / ".f.sv.sorvel-Ab12Cd");
        EXPECT_EQ(found[0].m_nBytes, 6u);
        EXPECT_EQ(found[1].m_strPath, m_dir / ".f.sv.sorvel-Zz9900");
    }
    EXPECT_EQ(CSaveDebris::Remove(strPath).size(), 2u);
    live.Release();
    std::vector<std::string> left = m_dir.List();
    EXPECT_EQ(left.size(), names.size() - 2 + ways.size())
        << "the rest, the store and the link stay";
    EXPECT_FALSE(CScratchDir::Exists(m_dir / ".f.sv.sorvel-Ab12Cd"));
    EXPECT_TRUE(CScratchDir::Exists(m_dir / ".f.sv.sorvel-Live00"));
    EXPECT_TRUE(CScratchDir::Exists(m_dir / ".g.sv.sorvel-Ab12Cd"));
}

}  // namespace
