// CViewCommand: `sorvel view FILE [OTHER]`, the files in the user's browser: a page served
// on the loopback interface at an address with a secret token, printed as the one line of
// standard output, until SIGINT or SIGTERM.
//
// The server is a program of its own, sorvel-view (CViewSession, tools/view_main.cpp), so
// that only it links the HTTP library and the TLS and compression libraries that come
// with it, and every other command starts without them. Once the arguments are checked
// the command replaces itself with that program (execv, an argument vector, no shell),
// found at CViewSession::kProgramBesideSorvel from the running program's folder, never in
// PATH; --wait and the module's path, as this program finds it, are handed on. A viewer
// that is not there, or cannot be started, is the command's one line of failure, naming
// its path.
#ifndef SORVEL_TOOLS_COMMANDS_VIEWCOMMAND_H
#define SORVEL_TOOLS_COMMANDS_VIEWCOMMAND_H

#include <string>

#include "tools/commands/Command.h"
#include "tools/commands/CommandContext.h"

class CViewCommand : public OVCommand {
public:
    explicit CViewCommand(CCommandContext& /*context*/) noexcept {}

    void Declare(CLI::App& command) override;
    // Returns only when the viewer cannot be started (it raises then).
    int Run(CCommandContext& context, CCommandLocks& locks) override;

private:
    std::string m_strFile;
    std::string m_strOther;
    std::string m_strPort;
    bool m_bOpen = false;
};

#endif  // SORVEL_TOOLS_COMMANDS_VIEWCOMMAND_H
