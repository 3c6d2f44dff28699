// CSubcommandSet: the commands diff, tree, stat, export and import on the program's
// parser, and the running of the one given.
//
// The constructor defines each command, its arguments and options, as subcommands of the
// program's CLI11 app; after parsing, IsParsed() tells whether one of them was given, and
// Run() runs it and returns the exit status. Run() reports its own failures, one line on
// the error stream, the program's name first: status 1 (for diff, whose 1 means
// "different", 2, as cmp and diff have it). The output is flushed and checked before the
// status is returned.
//
// Each command holds the locks of its files while it works (CFileLock): diff, tree, stat
// and export a shared lock on each store file they read, import the exclusive lock on
// FILE, and import refuses a file that may not be replaced and removes the debris of
// killed saves as the other changing commands do (CChangeCommands::PrepareToChange).
#ifndef SORVEL_TOOLS_COMMANDS_SUBCOMMANDSET_H
#define SORVEL_TOOLS_COMMANDS_SUBCOMMANDSET_H

#include <CLI/CLI.hpp>
#include <cstdint>
#include <ostream>
#include <string>

#include "sorvel/FileLock.h"

class CSubcommandSet {
public:
    // strModule is where --module's value is parsed into; it is read when a command runs.
    // REQUIRES: app and strModule outlive the set.
    CSubcommandSet(CLI::App& app, const std::string& strModule);
    CSubcommandSet(const CSubcommandSet&) = delete;
    CSubcommandSet& operator=(const CSubcommandSet&) = delete;

    bool IsParsed() const;
    // The program's --wait, --keep-later and --split-links, as the other commands have them.
    void SetChangeOptions(uint32_t nWaitSeconds, bool bKeepLater, bool bSplitLinks) noexcept {
        m_nWaitSeconds = nWaitSeconds;
        m_bKeepLater = bKeepLater;
        m_bSplitLinks = bSplitLinks;
    }
    // pProgress receives progress bars (standard error on a terminal), or null.
    int Run(std::ostream& out, std::ostream& err, std::ostream* pProgress) const;

private:
    int RunParsed(std::ostream& out, std::ostream* pProgress) const;

    const std::string& m_strModule;
    CLI::App* m_pDiff;
    CLI::App* m_pTree;
    CLI::App* m_pStat;
    CLI::App* m_pExport;
    CLI::App* m_pImport;
    std::string m_strFile;   // FILE, or diff's A
    std::string m_strOther;  // DIR, or diff's B
    bool m_bJson = false;
    bool m_bQuiet = false;
    bool m_bOrder = false;
    bool m_bDot = false;
    bool m_bSaved = false;
    bool m_bLoaded = false;
    uint32_t m_nWaitSeconds = CFileLock::kDefaultWaitSeconds;  // --wait
    bool m_bKeepLater = false;                                 // --keep-later
    bool m_bSplitLinks = false;                                // --split-links
};

#endif  // SORVEL_TOOLS_COMMANDS_SUBCOMMANDSET_H
