/*
 * Checks that a file replaced through CAtomicFile changes as a whole at Commit or not at all. The
 * tests write new content through GetFile, then look at the scratch folder before the commit,
 * after it, or once the object has gone without one. Each object lives in an inner block, so that
 * its destructor has run before the folder is listed for leftovers. Permissions, symbolic links
 * and the messages for folders that cannot take a temporary file are covered too.
 */
#include "tools/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "sorvel/FileException.h"
#include "tests/support/ScratchDir.h"

namespace {

class AtomicFileTest : public ::testing::Test {
protected:
    static void Write(CAtomicFile& file, const std::string& str) {
        file.GetFile().Write(str.data(), static_cast<uint32_t>(str.size()));
    }
    // The mask drops the file type bits from st_mode, so that the result compares with a plain
    // octal mode.
    static mode_t ModeOf(const std::string& strPath) {
        struct stat st;
        EXPECT_EQ(::stat(strPath.c_str(), &st), 0) << strPath;
        return st.st_mode & 07777;
    }
    CScratchDir m_dir;
};

TEST_F(AtomicFileTest, ReplacesTheFileWholeAndKeepsItsPermissions) {
    const std::string strPath = m_dir / "data.sv";
    CScratchDir::WriteFile(strPath, "old content");
    ASSERT_EQ(::chmod(strPath.c_str(), 0640), 0);
    {
        CAtomicFile file(strPath);
        Write(file, "new");
        EXPECT_EQ(CScratchDir::ReadFile(strPath), "old content") << "untouched until the commit";
        EXPECT_EQ(m_dir.List().size(), 2u) << "the temporary file lies beside it";
        file.Commit();
        EXPECT_TRUE(file.IsInPlace());
    }
    EXPECT_EQ(CScratchDir::ReadFile(strPath), "new");
    EXPECT_EQ(ModeOf(strPath), 0640u);
    EXPECT_EQ(m_dir.List(), std::vector<std::string>{"data.sv"});
}

TEST_F(AtomicFileTest, ANewFileGetsTheUmasksPermissions) {
    const std::string strPath = m_dir / "fresh.sv";
    // 0666 less the bits of 027 gives the 0640 expected below. The umask belongs to the whole
    // process, so it is put back for the tests that follow.
    mode_t nOld = ::umask(027);
    {
        CAtomicFile file(strPath);
        Write(file, "x");
        file.Commit();
    }
    ::umask(nOld);
    EXPECT_EQ(ModeOf(strPath), 0640u);
}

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

TEST_F(AtomicFileTest, ReplacesTheFileALinkPointsToAndKeepsTheLink) {
    const std::string strTarget = m_dir / "real.sv", strLink = m_dir / "link.sv";
    CScratchDir::WriteFile(strTarget, "old");
    // The link's target is relative, so it is resolved from the link's own folder, not from the
    // working directory.
    ASSERT_EQ(::symlink("real.sv", strLink.c_str()), 0);
    {
        CAtomicFile file(strLink);
        Write(file, "new");
        file.Commit();
    }
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report a regular file.
    ASSERT_EQ(::lstat(strLink.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(CScratchDir::ReadFile(strTarget), "new");
}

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

TEST_F(AtomicFileTest, AFolderThatCannotBeWrittenIsAFailureNamingIt) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    const std::string strLocked = m_dir / "locked";
    // 0500 lets the owner list and enter the folder, but making a file in it needs write
    // permission.
    ASSERT_EQ(::mkdir(strLocked.c_str(), 0500), 0);
    try {
        CAtomicFile file(strLocked + "/data.sv");
        FAIL() << "made a file in a folder without write permission";
    } catch (const CFileException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot make a temporary file in '" + strLocked + "': Permission denied");
    }
}

}  // namespace
