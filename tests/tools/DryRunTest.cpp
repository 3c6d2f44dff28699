// merge --dry-run and copy --dry-run say exactly what the real command says, from the same
// transfer, and change nothing: no file made or replaced, no temporary file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/tools/CliFixture.h"

namespace {

class DryRunTest : public CliTest {
protected:
    // Runs the dry run, checks that no file changed or appeared, then runs the real command
    // and checks that it printed the same.
    void ExpectSameLines(const std::vector<std::string>& args) {
        std::vector<std::string> files = m_dir.List();
        std::vector<std::string> before;
        for (const std::string& strName : files) before.push_back(Contents(Path(strName)));
        std::vector<std::string> dry = args;
        dry.insert(dry.begin() + 1, "--dry-run");
        CProgramResult dryRun = Run(dry);
        ExpectSuccess(dryRun);
        EXPECT_EQ(m_dir.List(), files) << "the dry run made or removed a file";
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(Contents(Path(files[i])), before[i]) << files[i] << " changed";
        CProgramResult real = Run(args);
        ExpectSuccess(real);
        EXPECT_NE(real.m_strOut, "");
        EXPECT_EQ(dryRun.m_strOut, real.m_strOut);
    }
};

TEST_F(DryRunTest, MergeSaysWhatItWouldDoAndChangesNothing) {
    const std::string strDest =
        MakeFile("dest.sv", CImageBuilder().Add("a", 2, "dest a").Add("b", 5, "dest b").String());
    const std::string strFirst = MakeFile("first.sv", CImageBuilder()
                                                          .Add("b", 4, "x")
                                                          .Add("a", 3, "x")
                                                          .Add("c", 1, "x")
                                                          .Add("d", 0, "x")
                                                          .String());
    // The second source meets the destination as the first left it: 'a' at 3 now.
    const std::string strSecond =
        MakeFile("second.sv", CImageBuilder().Add("a", 3, "y").Add("c", 0, "y").String());
    ExpectSameLines({"merge", strDest, strFirst, strSecond});
}

TEST_F(DryRunTest, CopyIntoAFileOrIntoNoneSaysWhatItWouldDoAndChangesNothing) {
    const std::string strSource =
        MakeFile("src.sv", CImageBuilder().Add("a", 2, "src a").Add("b", 1, "src b").String());
    ExpectSameLines({"copy", strSource, Path("new.sv")});
    MakeFile("old.sv", CImageBuilder().Add("a", 9, "old a").String());
    ExpectSameLines({"copy", strSource, Path("old.sv")});
}

TEST_F(DryRunTest, ADryRunRefusesWhatTheCommandRefuses) {
    const std::string strTwice =
        MakeFile("twice.sv", CImageBuilder().Add("x", 1, "").Add("x", 2, "").String());
    const std::string strGood = MakeFile("good.sv", CImageBuilder().Add("x", 1, "").String());
    const std::string strLine = "sorvel: " + strTwice +
                                ": records 1 ('x') at byte 4 and 2 ('x') at byte 14 name one "
                                "stream; loading would keep only record 2, so no file was changed "
                                "(--keep-later changes it keeping only record 2)";
    ExpectFailure(Run({"merge", "--dry-run", strGood, strTwice}), 1, strLine);
    ExpectFailure(Run({"copy", "--dry-run", strTwice, strGood}), 1, strLine);
}

// A dry run only reads, so it shares every file: it goes ahead beside a reader that holds
// the destination, where the real command must wait for it; and it leaves the debris of
// a killed save alone.
TEST_F(DryRunTest, ADryRunOnlySharesItsFiles) {
    const std::string strDest = MakeFile("dest.sv", CImageBuilder().Add("a", 1, "old").String());
    const std::string strSource = MakeFile("src.sv", CImageBuilder().Add("a", 2, "new").String());
    const std::string strDebris = MakeFile(".dest.sv.sorvel-Kil1ed", "half a save");
    int hReader = ::open(strDest.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(hReader, 0);
    ASSERT_EQ(::flock(hReader, LOCK_SH), 0);
    const std::string strLine =
        strSource + ": carried over 'a': source version 2, destination version 1\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"merge", "--dry-run", "--wait", "0", strDest, strSource},
          std::vector<std::string>{"copy", "--dry-run", "--wait", "0", strSource, strDest}}) {
        CProgramResult result = Run(args);
        ExpectSuccess(result);
        EXPECT_EQ(result.m_strOut, strLine) << args[0];
    }
    EXPECT_TRUE(CScratchDir::Exists(strDebris)) << "a dry run removes nothing";
    ExpectFailure(Run({"merge", "--wait", "0", strDest, strSource}), 1,
                  "sorvel: " + strDest +
                      ": is being changed by another command; nothing was changed (gave up at "
                      "once; --wait SECONDS sets how long to wait)");
    ::close(hReader);
    ExpectSuccess(Run({"merge", strDest, strSource}));
    EXPECT_FALSE(CScratchDir::Exists(strDebris)) << "the real merge removes it under its lock";
}

}  // namespace
