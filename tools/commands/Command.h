// OVCommand: one command of the sorvel program, as the runner (CCommandRunner) sees it.
//
// A command declares its arguments and options on its own CLI11 app (Declare), says which
// files it locks (GetFiles), may do work that must not hold a lock (Prepare: reading a
// pipe, loading the module, checking values), and then runs under the locks the runner
// took (Run). The runner owns everything the commands share: taking and preparing the
// locks in the mode the command's row of the table gives, checking the output at the end,
// and turning every failure into one line and the command's failure status. A command
// object is made before the arguments are parsed, binds its members to its app, and is
// run at most once.
#ifndef SORVEL_TOOLS_COMMANDS_COMMAND_H
#define SORVEL_TOOLS_COMMANDS_COMMAND_H

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

class CCommandContext;
class CCommandLocks;

// Where a command stands in the program's help: what it does to files.
enum class ECommandGroup {
    change,   // makes or replaces a store file
    read,     // only reads store files (export writes a new folder)
    compare,  // tells whether store files differ, in its exit status as cmp does
    program,  // about the program itself
};

// The locks a command takes on its files before it runs.
enum class ELockMode {
    none,                // touches no store file
    shared,              // reads its files: shared locks on all of them at once
    exclusive,           // replaces a file that must exist; shared locks on what it reads
    exclusiveMayCreate,  // the same, and makes the file when it is missing
};

// The files a command locks: targets in the row's mode (a dry run or a command that
// only prints takes them shared), sources shared.
class CLockedFiles {
public:
    std::vector<std::string> m_targets;  // the files the mode applies to, in lock order
    std::vector<std::string> m_sources;  // files only read, after the targets
    bool m_bShared = false;              // this run changes nothing: the targets are shared
    bool m_bDryRun = false;              // a dry run of a change: locked and refused as one
};

class OVCommand {
public:
    virtual ~OVCommand() = default;

    // Sets the command's description and declares its arguments and options on command.
    virtual void Declare(CLI::App& command) = 0;
    // The line of help that gives the exit statuses.
    virtual std::string GetExitCodes() const {
        return "Exit codes: 0 done, 1 a failure, 2 a usage error.";
    }
    // The status of a failure that the runner reports.
    virtual int GetFailureStatus() const noexcept { return 1; }
    // After parsing: the files to lock. REQUIRES: the arguments were parsed.
    virtual CLockedFiles GetFiles() const { return CLockedFiles(); }
    // Work done before the locks are taken.
    virtual void Prepare(CCommandContext& /*context*/) {}
    // Checks of the locked files that come before the runner prepares a change.
    virtual void Admit(const CCommandLocks& /*locks*/) const {}
    // The work, under the locks; returns the exit status.
    virtual int Run(CCommandContext& context, CCommandLocks& locks) = 0;
};

#endif  // SORVEL_TOOLS_COMMANDS_COMMAND_H
