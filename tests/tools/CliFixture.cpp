/*
 * Runs the program for the command tests and checks its outcome. Run() builds on Program(), so a
 * test that needs other settings can start from the same runner. The two checks attach the
 * result's description to a mismatch.
 */
#include "tests/tools/CliFixture.h"

CProgramRunner CliTest::Program() const {
    CProgramRunner runner(m_strProgram);
    runner.RemoveVariable("SORVEL_MODULE");
    return runner;
}

CProgramResult CliTest::Run(const std::vector<std::string>& args,
                            const std::string& strInput) const {
    CProgramRunner runner = Program();
    runner.SetInput(strInput);
    return runner.Run(args);
}

std::string CliTest::MakeFile(const std::string& strName, const std::string& strBytes) const {
    std::string strPath = Path(strName);
    CScratchDir::WriteFile(strPath, strBytes);
    return strPath;
}

void CliTest::ExpectSuccess(const CProgramResult& result) {
    EXPECT_EQ(result.m_nExitCode, 0) << result.Describe();
    EXPECT_EQ(result.m_strErr, "") << result.Describe();
}

void CliTest::ExpectFailure(const CProgramResult& result, int nExitCode,
                            const std::string& strLine) {
    EXPECT_EQ(result.m_nExitCode, nExitCode) << result.Describe();
    // Comparing the whole text, newline included, rules out a second line or a missing line end.
    EXPECT_EQ(result.m_strErr, strLine + "\n") << result.Describe();
}
