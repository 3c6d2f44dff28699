// CliTest: the fixture of the tests that run the sorvel program on files.
//
// Each test gets a scratch folder. Run() starts the built program (or the one given)
// with the test's environment less SORVEL_MODULE, so the program finds its module
// beside itself as an installed one does. Helpers make store files from hand-made
// images and check that a failure is exactly one line.
#ifndef SORVEL_TESTS_TOOLS_CLIFIXTURE_H
#define SORVEL_TESTS_TOOLS_CLIFIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ImageBuilder.h"
#include "tests/support/ScratchDir.h"
#include "tests/tools/ProgramRunner.h"

class CliTest : public ::testing::Test {
protected:
    CliTest() : m_strProgram(SORVEL_TEST_PROGRAM_PATH) {}

    // The program with the default environment.
    CProgramRunner Program() const;
    CProgramResult Run(const std::vector<std::string>& args,
                       const std::string& strInput = "") const;

    std::string Path(const std::string& strName) const { return m_dir / strName; }
    // Writes strBytes as the file strName in the scratch folder and returns its path.
    std::string MakeFile(const std::string& strName, const std::string& strBytes) const;
    std::string Contents(const std::string& strPath) const {
        return CScratchDir::ReadFile(strPath);
    }

    // The program succeeded with nothing on standard error.
    static void ExpectSuccess(const CProgramResult& result);
    // The program failed with nExitCode and printed exactly strLine on standard error.
    static void ExpectFailure(const CProgramResult& result, int nExitCode,
                              const std::string& strLine);

    std::string m_strProgram;
    CScratchDir m_dir;
};

#endif  // SORVEL_TESTS_TOOLS_CLIFIXTURE_H
