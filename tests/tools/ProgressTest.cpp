// Long work on a terminal shows a progress bar on standard error, and nothing of it
// when standard error is not a terminal.
#include <string>

#include "tests/tools/CliFixture.h"

namespace {

using ProgressTest = CliTest;

TEST_F(ProgressTest, ALargeFileShowsLoadingAndSavingOnATerminalOnly) {
    const std::string strPath =
        MakeFile("big.sv", CImageBuilder().Add("big", 1, std::string(6 << 20, 'b')).String());
    CProgramRunner runner = Program();
    runner.SetErrorToTerminal(true);
    CProgramResult result = runner.Run({"write", strPath, "small", "u8:1"});
    EXPECT_EQ(result.m_nExitCode, 0) << result.Describe();
    for (const std::string& strBar :
         {"\rloading " + strPath + " [##############################] 100%  6.0 of 6.0 MiB",
          "\rsaving " + strPath + " [##############################] 100%"}) {
        EXPECT_NE(result.m_strErr.find(strBar), std::string::npos)
            << result.m_strErr.substr(0, 300);
    }

    result = Run({"write", strPath, "small", "u8:2"});
    ExpectSuccess(result);
}

TEST_F(ProgressTest, SmallWorkShowsNothingEvenOnATerminal) {
    const std::string strPath = MakeFile("small.sv", CImageBuilder().Add("s", 1, "abc").String());
    CProgramRunner runner = Program();
    runner.SetErrorToTerminal(true);
    CProgramResult result = runner.Run({"write", strPath, "s", "u8:1"});
    EXPECT_EQ(result.m_nExitCode, 0);
    EXPECT_EQ(result.m_strErr, "");
}

}  // namespace
