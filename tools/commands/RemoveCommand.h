// CRemoveCommand: `sorvel rm FILE NAME...`, a store file without the named streams.
//
// Every name must be a stream of the file, or nothing is removed.
#ifndef SORVEL_TOOLS_COMMANDS_REMOVECOMMAND_H
#define SORVEL_TOOLS_COMMANDS_REMOVECOMMAND_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/commands/Command.h"
#include "tools/commands/CommandContext.h"

class CRemoveCommand : public OVCommand {
public:
    explicit CRemoveCommand(CCommandContext& /*context*/) noexcept {}

    void Declare(CLI::App& command) override;
    CLockedFiles GetFiles() const override;
    void Prepare(CCommandContext& context) override;
    int Run(CCommandContext& context, CCommandLocks& locks) override;

private:
    std::string m_strFile;
    std::vector<std::string> m_names;
};

#endif  // SORVEL_TOOLS_COMMANDS_REMOVECOMMAND_H
