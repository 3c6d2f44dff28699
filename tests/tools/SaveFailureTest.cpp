// Saves that fail part-way: the old file stays byte for byte and no temporary file is
// left, and the program says so.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/tools/CliFixture.h"
#include "tests/tools/NobodyProgram.h"

namespace {

class SaveFailureTest : public CliTest {
protected:
    void SetUp() override {
        m_strPath = MakeFile(
            "f.sv", CImageBuilder().Add("s", 5, "old bytes").Add("t", 1, "other").String());
        m_strBefore = Contents(m_strPath);
    }
    void ExpectUnchanged() {
        EXPECT_EQ(Contents(m_strPath), m_strBefore);
        EXPECT_EQ(m_dir.List(), std::vector<std::string>{"f.sv"}) << "no temporary file is left";
    }
    std::string m_strPath;
    std::string m_strBefore;
};

TEST_F(SaveFailureTest, AFolderThatCannotBeWrittenLeavesTheFileAsItWas) {
    // Root writes into any folder, so as root the program runs as nobody, on a file of
    // nobody's own.
    const std::vector<std::string> args = {"put", m_strPath, "s", "-"};
    bool bAsNobody = ::geteuid() == 0;
    if (bAsNobody) {
        std::string strWhyNot = CNobodyProgram::WhyNot(m_dir.GetPath());
        if (!strWhyNot.empty()) GTEST_SKIP() << "root writes into any folder, and " << strWhyNot;
        ASSERT_EQ(::chown(m_strPath.c_str(), CNobodyProgram::kUid, CNobodyProgram::kGid), 0);
    }
    ASSERT_EQ(::chmod(m_dir.GetPath().c_str(), 0555), 0);
    CProgramResult result =
        bAsNobody ? CNobodyProgram::Run(args, "new bytes") : Run(args, "new bytes");
    ::chmod(m_dir.GetPath().c_str(), 0700);
    ExpectFailure(result, 1,
                  "sorvel: " + m_strPath + ": not saved: cannot make a temporary file in '" +
                      m_dir.GetPath() + "': Permission denied; the file is unchanged");
    ExpectUnchanged();
}

TEST_F(SaveFailureTest, ANewFileInAMissingFolderIsNotMade) {
    const std::string strPath = Path("no/such/folder/new.sv");
    ExpectFailure(Run({"new", strPath}), 1,
                  "sorvel: " + strPath + ": not saved: cannot make a temporary file in '" +
                      Path("no/such/folder") + "': No such file or directory; no file was made");
    ExpectUnchanged();
}

// The disk fills up after N bytes of the new file, for N across the image: in its
// count, in a header, in the bytes, at the very end.
TEST_F(SaveFailureTest, AFullDiskAtAnyPointLeavesTheFileAsItWas) {
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizer's own write interceptor takes the place of the preloaded one";
#endif
#endif
    const std::string strData(100000, 'n');
    for (int nAfter : {0, 2, 9, 30, 5000, 100020}) {
        CProgramRunner runner = Program();
        runner.SetVariable("LD_PRELOAD", SORVEL_TEST_DISK_FULL_PATH);
        runner.SetVariable("SORVEL_TEST_DISK_FULL_AFTER", std::to_string(nAfter));
        runner.SetInput(strData);
        CProgramResult result = runner.Run({"put", m_strPath, "s"});
        EXPECT_EQ(result.m_nExitCode, 1) << nAfter << result.Describe();
        const std::string strStart = "sorvel: " + m_strPath + ": not saved: cannot write to '" +
                                     m_dir.GetPath() + "/.f.sv.sorvel-";
        EXPECT_EQ(result.m_strErr.rfind(strStart, 0), 0u) << result.m_strErr;
        const std::string strEnd = "': No space left on device; the file is unchanged\n";
        ASSERT_GT(result.m_strErr.size(), strEnd.size());
        EXPECT_EQ(result.m_strErr.substr(result.m_strErr.size() - strEnd.size()), strEnd)
            << result.m_strErr;
        ExpectUnchanged();
    }
    // With room enough the same save goes through.
    CProgramRunner runner = Program();
    runner.SetVariable("LD_PRELOAD", SORVEL_TEST_DISK_FULL_PATH);
    runner.SetVariable("SORVEL_TEST_DISK_FULL_AFTER", "200000");
    runner.SetInput(strData);
    ExpectSuccess(runner.Run({"put", m_strPath, "s"}));
    EXPECT_EQ(Run({"cat", m_strPath, "s"}).m_strOut, strData);
}

// A merge or a copy prints each stream's line as it is carried, so that the lines of a
// file of many names take no memory; a save that then fails says those lines did not
// take effect.
TEST_F(SaveFailureTest, AFailedMergeOrCopySaysItsLinesDidNotTakeEffect) {
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizer's own write interceptor takes the place of the preloaded one";
#endif
#endif
    const std::string strSource = Path("src.sv");
    CScratchDir::WriteFile(strSource, CImageBuilder().Add("s", 9, "newer").String());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"merge", m_strPath, strSource},
          std::vector<std::string>{"copy", strSource, m_strPath}}) {
        CProgramRunner runner = Program();
        runner.SetVariable("LD_PRELOAD", SORVEL_TEST_DISK_FULL_PATH);
        runner.SetVariable("SORVEL_TEST_DISK_FULL_AFTER", "10");
        CProgramResult result = runner.Run(args);
        EXPECT_EQ(result.m_nExitCode, 1) << args[0] << result.Describe();
        EXPECT_EQ(result.m_strOut,
                  strSource + ": carried over 's': source version 9, destination version 5\n")
            << args[0];
        EXPECT_EQ(result.m_strErr.rfind("sorvel: " + m_strPath + ": not saved: ", 0), 0u)
            << result.m_strErr;
        const std::string strTaken = "; the lines above did not take effect\n";
        ASSERT_GT(result.m_strErr.size(), strTaken.size());
        EXPECT_EQ(result.m_strErr.substr(result.m_strErr.size() - strTaken.size()), strTaken)
            << result.m_strErr;
        EXPECT_EQ(Contents(m_strPath), m_strBefore);
    }
    CProgramResult result = Run({"merge", m_strPath, strSource});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut,
              strSource + ": carried over 's': source version 9, destination version 5\n");
}

TEST_F(SaveFailureTest, AFaultInTheInputLeavesTheFileAsItWas) {
    ExpectFailure(Run({"put", m_strPath, "s", m_dir.GetPath()}), 1,
                  "sorvel: " + m_strPath + ": '" + m_dir.GetPath() +
                      "' is a folder, not a file or a pipe; nothing was changed");
    ExpectUnchanged();
    ExpectFailure(Run({"write", m_strPath, "s", "u8:1", "u8:256"}), 2,
                  "sorvel: write: VALUE: 'u8:256': 256 does not fit in u8 (0 to 255); usage: "
                  "sorvel write [--at N] FILE NAME VALUE...");
    ExpectUnchanged();
}

}  // namespace
