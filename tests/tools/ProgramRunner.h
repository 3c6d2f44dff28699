// CProgramRunner: runs a program the way a shell would, for tests of the sorvel program.
//
// The program is started with posix_spawn, with its standard input fed from a string
// and its standard output and error captured; standard error may instead be a pseudo
// terminal, to see what the program draws there. A run lasts until the program ends,
// however long a loaded machine or valgrind makes that (the test's own timeout ends a
// hang); only a run given a time limit is killed when it runs out, and reported as timed
// out. The environment is the test's own unless replaced (an empty one is "no
// environment set").
#ifndef SORVEL_TESTS_TOOLS_PROGRAMRUNNER_H
#define SORVEL_TESTS_TOOLS_PROGRAMRUNNER_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

class CProgramResult {
public:
    int m_nExitCode = -1;      // the exit status, -1 when a signal ended the program
    int m_nSignal = 0;         // the signal that ended it, or 0
    bool m_bTimedOut = false;  // a time limit given ran out and the program was killed
    std::string m_strOut;      // what it wrote to standard output
    std::string m_strErr;      // what it wrote to standard error (or to the terminal)
    long m_nMaxRssKiB = 0;     // the largest resident size it reached

    // "exit 1, stderr: ..." for failure messages.
    std::string Describe() const;
};

class CProgramRunner {
public:
    explicit CProgramRunner(std::string strProgram) : m_strProgram(std::move(strProgram)) {}

    // Replaces the environment; each entry is "NAME=value".
    CProgramRunner& SetEnvironment(std::vector<std::string> environment);
    // Adds or replaces one variable of the environment the program gets.
    CProgramRunner& SetVariable(const std::string& strName, const std::string& strValue);
    // Leaves a variable out of the environment the program gets.
    CProgramRunner& RemoveVariable(const std::string& strName);
    CProgramRunner& SetInput(std::string strInput);
    // Makes standard error a pseudo terminal.
    CProgramRunner& SetErrorToTerminal(bool bTerminal);
    // Kills the program after nSeconds (0: never, as without a limit).
    CProgramRunner& SetTimeLimit(int nSeconds);

    CProgramResult Run(const std::vector<std::string>& args) const;

private:
    std::vector<std::string> Environment() const;

    std::string m_strProgram;
    std::optional<std::vector<std::string>> m_environment;  // unset: the test's own
    std::vector<std::pair<std::string, std::string>> m_variables;
    std::vector<std::string> m_removed;
    std::string m_strInput;
    bool m_bErrorToTerminal = false;
    int m_nTimeLimit = 0;  // seconds; 0: none
};

#endif  // SORVEL_TESTS_TOOLS_PROGRAMRUNNER_H
