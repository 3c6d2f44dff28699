// merge --dry-run and copy --dry-run say exactly what the real command says, from the same
// transfer, and change nothing: no file made or replaced, no temporary file.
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
                                "stream; loading would keep only record 2, so no file was changed";
    ExpectFailure(Run({"merge", "--dry-run", strGood, strTwice}), 1, strLine);
    ExpectFailure(Run({"copy", "--dry-run", strTwice, strGood}), 1, strLine);
}

}  // namespace
