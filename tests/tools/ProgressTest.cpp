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
    // The scratch folder's path is long: the bar keeps the verb and the end of the path.
    for (const char* pszVerb : {"\rloading ", "\rsaving "}) {
        size_t nAt = result.m_strErr.find(pszVerb);
        ASSERT_NE(nAt, std::string::npos) << pszVerb << result.m_strErr.substr(0, 300);
        size_t nEnd = result.m_strErr.find("big.sv [################] 100% 6.0 of 6.0 MiB", nAt);
        EXPECT_NE(nEnd, std::string::npos) << result.m_strErr.substr(nAt, 300);
        EXPECT_EQ(result.m_strErr.substr(nAt, nEnd - nAt).find('\n'), std::string::npos);
    }
    EXPECT_EQ(result.m_strErr.back(), '\n') << "each bar ends its line";

    result = Run({"write", strPath, "small", "u8:2"});
    ExpectSuccess(result);
}

// A save that fails part-way erases its bar, so the line that says why stands alone.
TEST_F(ProgressTest, AFailedSaveLeavesTheTerminalClean) {
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizer's own write interceptor takes the place of the preloaded one";
#endif
#endif
    const std::string strPath =
        MakeFile("big.sv", CImageBuilder().Add("big", 1, std::string(6 << 20, 'b')).String());
    CProgramRunner runner = Program();
    runner.SetErrorToTerminal(true);
    runner.SetVariable("LD_PRELOAD", SORVEL_TEST_DISK_FULL_PATH);
    runner.SetVariable("SORVEL_TEST_DISK_FULL_AFTER", std::to_string(3 << 20));
    CProgramResult result = runner.Run({"write", strPath, "small", "u8:1"});
    EXPECT_EQ(result.m_nExitCode, 1) << result.Describe();
    size_t nLine = result.m_strErr.find("sorvel: " + strPath + ": not saved: ");
    ASSERT_NE(nLine, std::string::npos) << result.m_strErr.substr(0, 300);
    EXPECT_NE(result.m_strErr.rfind("\rsaving ", nLine), std::string::npos)
        << "the save drew its bar before it failed";
    ASSERT_GE(nLine, 4u);
    EXPECT_EQ(result.m_strErr.substr(nLine - 4, 4), "\r\033[K") << "and erased it";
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
