// CCommandRunner: the sorvel program: its parser, made from the table of commands, and
// what every command shares when it runs.
//
// Run() parses the arguments, answers --help, help and --version, and runs the command
// given: Prepare(), then the locks of its files in the mode its row gives (CCommandLocks),
// then its work. Whatever it printed must reach the output, or it failed. Every failure is
// one line on the error stream, the program's name first, and the command's failure
// status (1; diff's 2); memory that runs out is "FILE: out of memory while DOING" when the
// command said what it was doing. A usage error is one line that names what was not
// understood and how to say it, and status 2.
//
// Every command's help lists its arguments, its options, the program's options that it
// honours (CCommandEntry) and its own exit codes.
#ifndef SORVEL_TOOLS_COMMANDS_COMMANDRUNNER_H
#define SORVEL_TOOLS_COMMANDS_COMMANDRUNNER_H

#include <CLI/CLI.hpp>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tools/commands/Command.h"
#include "tools/commands/CommandContext.h"
#include "tools/commands/CommandTable.h"

class CCommandRunner {
public:
    static constexpr int kExitUsage = 2;

    // pProgress receives progress bars, or null; hInput is standard input.
    // REQUIRES: out, err and *pProgress outlive the runner.
    CCommandRunner(std::ostream& out, std::ostream& err, std::ostream* pProgress, int hInput);
    CCommandRunner(const CCommandRunner&) = delete;
    CCommandRunner& operator=(const CCommandRunner&) = delete;

    // Runs the program once on its arguments (argv[0] is the program) and returns the
    // exit status.
    int Run(int argc, const char* const* argv);

private:
    // A command's row, its object and its part of the parser.
    class CDeclared {
    public:
        const CCommandEntry* m_pEntry;
        std::unique_ptr<OVCommand> m_pCommand;
        CLI::App* m_pApp;
    };

    // Declares the program's options that nOptions names on app (all of them on the
    // program itself), bound to the context.
    void DeclareOptions(CLI::App& app, const CCommandEntry* pEntry);
    // The one line of a usage error.
    std::string UsageLine(const CLI::ParseError& e);
    // The lines of --version: the program's version, and the module it would load.
    void PrintVersion();
    // Runs the parsed command and reports its failure.
    int RunCommand(const CDeclared& declared);
    // Runs the parsed command under its locks.
    int RunLocked(const CDeclared& declared);

    std::ostream& m_out;
    std::ostream& m_err;
    CCommandContext m_context;
    CLI::App m_app;
    std::vector<CDeclared> m_commands;  // in the table's order
    std::string m_strWait;              // --wait SECONDS, checked
    bool m_bVersion = false;            // --version
};

#endif  // SORVEL_TOOLS_COMMANDS_COMMANDRUNNER_H
