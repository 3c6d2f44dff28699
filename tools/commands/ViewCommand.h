// CViewCommand: `sorvel view FILE [OTHER]`, the files in the user's browser: a page served
// on the loopback interface (CViewServer) at an address with a secret token, printed as
// the one line of standard output, until SIGINT or SIGTERM.
//
// It never changes a file and holds no lock between requests: each request locks the
// files it reads shared, as ls does, and gives the locks back (CViewFiles), so commands
// that save go on while the page is open and the page notices the new file. The files
// are opened once before the server starts, so that a missing file is the command's one
// line of failure; a file with a fault is served (what comes before the fault). With
// --open the address is handed to xdg-open, started with an argument vector and its
// output on standard error; a system without it is told on standard error and served
// all the same.
//
// Signals: SIGINT, SIGTERM and SIGCHLD are taken by the command's own thread (sigwait), so
// that the server's threads never run a handler; SIGPIPE is blocked, so that a client
// that goes away is an error of its write. On SIGINT or SIGTERM the server stops, every
// connection is closed and the status is 0.
#ifndef SORVEL_TOOLS_COMMANDS_VIEWCOMMAND_H
#define SORVEL_TOOLS_COMMANDS_VIEWCOMMAND_H

#include <string>

#include "tools/commands/Command.h"
#include "tools/commands/CommandContext.h"

class CViewCommand : public OVCommand {
public:
    explicit CViewCommand(CCommandContext& /*context*/) noexcept {}

    void Declare(CLI::App& command) override;
    int Run(CCommandContext& context, CCommandLocks& locks) override;

private:
    // Starts xdg-open on strAddress; a word on standard error when it cannot.
    static void Open(const std::string& strAddress);

    std::string m_strFile;
    std::string m_strOther;
    std::string m_strPort;
    bool m_bOpen = false;
};

#endif  // SORVEL_TOOLS_COMMANDS_VIEWCOMMAND_H
