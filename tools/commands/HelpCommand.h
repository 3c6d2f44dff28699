// CHelpCommand: `sorvel help [COMMAND]`, the program's help, or a command's.
//
// It prints what --help prints, from the program's parser (CCommandContext::m_pProgram),
// and touches no file. A COMMAND that is not in the table is a usage error.
#ifndef SORVEL_TOOLS_COMMANDS_HELPCOMMAND_H
#define SORVEL_TOOLS_COMMANDS_HELPCOMMAND_H

#include <string>

#include "tools/commands/Command.h"
#include "tools/commands/CommandContext.h"

class CHelpCommand : public OVCommand {
public:
    explicit CHelpCommand(CCommandContext& /*context*/) noexcept {}

    void Declare(CLI::App& command) override;
    int Run(CCommandContext& context, CCommandLocks& locks) override;

private:
    std::string m_strCommand;  // COMMAND, or "" for the program's help
};

#endif  // SORVEL_TOOLS_COMMANDS_HELPCOMMAND_H
