// Whose a replaced file is, and which files a command may replace: the owner, group and
// permissions stay where the user may keep them; a user replaces only a file they could
// open for writing; a file of several names (hard links) is not split unless asked.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/tools/CliFixture.h"
#include "tests/tools/NobodyProgram.h"

namespace {

class OwnershipTest : public CliTest {
protected:
    std::string MakeStore(const std::string& strName, uid_t nUid, gid_t nGid, mode_t nMode) {
        std::string strPath = MakeFile(strName, CImageBuilder().Add("s", 1, "old").String());
        EXPECT_EQ(::chown(strPath.c_str(), nUid, nGid), 0) << strPath;
        EXPECT_EQ(::chmod(strPath.c_str(), nMode), 0) << strPath;
        return strPath;
    }
    static struct stat StatusOf(const std::string& strPath) {
        struct stat st = {};
        EXPECT_EQ(::stat(strPath.c_str(), &st), 0) << strPath;
        return st;
    }
    static std::string NotWritable(const std::string& strPath) {
        return "sorvel: " + strPath + ": not writable: Permission denied; nothing was changed";
    }
};

TEST_F(OwnershipTest, RootKeepsTheOwnerGroupAndPermissionsOfAFileItReplaces) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can save a file of another user";
    const struct {
        uid_t nUid;
        gid_t nGid;
        mode_t nMode;
    } cases[] = {
        {CNobodyProgram::kUid, CNobodyProgram::kGid, 0640},
        {CNobodyProgram::kUid, 0, 0604},
        {0, CNobodyProgram::kGid, 02660},
        {0, 0, 0444},  // root may replace its own read-only file, as rm would
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nUid) + ":" + std::to_string(c.nGid) + " " +
                     std::to_string(c.nMode));
        const std::string strPath = MakeStore("f.sv", c.nUid, c.nGid, c.nMode);
        ExpectSuccess(Run({"write", strPath, "s", "text:new"}));
        EXPECT_EQ(Run({"read", strPath, "s", "text"}).m_strOut, "new\n");
        struct stat st = StatusOf(strPath);
        EXPECT_EQ(st.st_uid, c.nUid);
        EXPECT_EQ(st.st_gid, c.nGid);
        EXPECT_EQ(st.st_mode & 07777, c.nMode);
    }
}

TEST_F(OwnershipTest, AUserReplacesOnlyAFileTheyCouldOpenForWriting) {
    std::string strWhyNot = CNobodyProgram::WhyNot(m_dir.GetPath());
    if (!strWhyNot.empty()) GTEST_SKIP() << strWhyNot;
    // A folder open to all, as /tmp is: only the file's own permissions decide.
    ASSERT_EQ(::chmod(m_dir.GetPath().c_str(), 0777), 0);
    constexpr uid_t kNobody = CNobodyProgram::kUid;
    constexpr gid_t kNogroup = CNobodyProgram::kGid;
    const struct {
        uid_t nUid;
        gid_t nGid;
        mode_t nMode;
        bool bReplaced;
        gid_t nGidAfter;
    } cases[] = {
        {0, 0, 0644, false, 0},
        {0, 0, 0444, false, 0},
        {kNobody, kNogroup, 0444, false, kNogroup},  // a user's own read-only file, unlike root's
        {kNobody, kNogroup, 0600, true, kNogroup},
        {0, kNogroup, 0664, true, kNogroup},  // written through its group, and the group stays
        // Written by anyone, in a group nobody is not in: a user may not give a file that
        // group, so it takes nobody's own.
        {0, 0, 0666, true, kNogroup},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nUid) + ":" + std::to_string(c.nGid) + " " +
                     std::to_string(c.nMode));
        const std::string strPath = MakeStore("f.sv", c.nUid, c.nGid, c.nMode);
        const std::string strBefore = Contents(strPath);
        CProgramResult result = CNobodyProgram::Run({"write", strPath, "s", "text:new"});
        struct stat st = StatusOf(strPath);
        if (c.bReplaced) {
            ExpectSuccess(result);
            EXPECT_EQ(st.st_uid, kNobody) << "a user cannot give a file away";
        } else {
            ExpectFailure(result, 1, NotWritable(strPath));
            EXPECT_EQ(Contents(strPath), strBefore);
            EXPECT_EQ(st.st_uid, c.nUid);
        }
        EXPECT_EQ(st.st_gid, c.nGidAfter);
        EXPECT_EQ(st.st_mode & 07777, c.nMode);
        EXPECT_EQ(m_dir.List(), std::vector<std::string>{"f.sv"});
    }
}

TEST_F(OwnershipTest, AUsersOwnReadOnlyFileIsRefused) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may replace its own read-only file";
    const std::string strPath = MakeStore("f.sv", ::geteuid(), ::getegid(), 0444);
    ExpectFailure(Run({"write", strPath, "s", "u8:1"}), 1, NotWritable(strPath));
}

TEST_F(OwnershipTest, AFileOfSeveralNamesIsNotSplitUnlessAsked) {
    const std::string strFirst = MakeFile("h1.sv", CImageBuilder().Add("s", 1, "old").String());
    const std::string strSecond = Path("h2.sv"), strLink = Path("link.sv");
    ASSERT_EQ(::link(strFirst.c_str(), strSecond.c_str()), 0);
    ASSERT_EQ(::symlink("h1.sv", strLink.c_str()), 0);
    const std::string strBefore = Contents(strFirst);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"write", strFirst, "s", "u8:1"},
             {"write", strLink, "s", "u8:1"},
             {"new", "--force", strSecond},
             {"merge", strSecond, MakeFile("o.sv", CImageBuilder().String())},
         }) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        ExpectFailure(Run(args), 1,
                      "sorvel: " + args[args[0] == "new" ? 2 : 1] +
                          ": the file has 2 names (hard links), and a change would reach this one "
                          "alone; nothing was changed (--split-links changes it under this name "
                          "only)");
        EXPECT_EQ(Contents(strFirst), strBefore);
        EXPECT_EQ(StatusOf(strSecond).st_nlink, 2u);
    }
    ExpectSuccess(Run({"write", "--split-links", strFirst, "s", "text:new"}));
    EXPECT_EQ(Run({"read", strFirst, "s", "text"}).m_strOut, "new\n");
    EXPECT_EQ(Contents(strSecond), strBefore) << "the other name keeps the old content";
    EXPECT_EQ(StatusOf(strSecond).st_nlink, 1u);
}

}  // namespace
