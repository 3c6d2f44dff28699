// CReadCommand: `sorvel read [--at N] FILE NAME TYPE...`, typed values from a stream, one
// a line.
//
// It needs no module and reads the file under a shared lock. It holds the one stream it
// decodes, and decodes every value before it prints any, so a fault prints nothing else.
#ifndef SORVEL_TOOLS_COMMANDS_READCOMMAND_H
#define SORVEL_TOOLS_COMMANDS_READCOMMAND_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/commands/Command.h"
#include "tools/commands/CommandContext.h"

class CReadCommand : public OVCommand {
public:
    explicit CReadCommand(CCommandContext& /*context*/) noexcept {}

    void Declare(CLI::App& command) override;
    CLockedFiles GetFiles() const override;
    void Prepare(CCommandContext& context) override;
    int Run(CCommandContext& context, CCommandLocks& locks) override;

private:
    std::string m_strFile;
    std::string m_strName;
    std::vector<std::string> m_types;
    std::string m_strAt;  // --at N, checked
    CLI::Option* m_pAt = nullptr;
};

#endif  // SORVEL_TOOLS_COMMANDS_READCOMMAND_H
