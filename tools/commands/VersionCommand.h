// CVersionCommand: `sorvel version FILE NAME [NEW]`, a stream's version printed, or
// raised to NEW.
//
// Printing changes nothing, so it shares the file and takes it as loading does; raising it
// is a change, and a version can only rise.
#ifndef SORVEL_TOOLS_COMMANDS_VERSIONCOMMAND_H
#define SORVEL_TOOLS_COMMANDS_VERSIONCOMMAND_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/commands/Command.h"
#include "tools/commands/CommandContext.h"

class CVersionCommand : public OVCommand {
public:
    explicit CVersionCommand(CCommandContext& /*context*/) noexcept {}

    void Declare(CLI::App& command) override;
    CLockedFiles GetFiles() const override;
    void Prepare(CCommandContext& context) override;
    int Run(CCommandContext& context, CCommandLocks& locks) override;

private:
    std::string m_strFile;
    std::string m_strName;
    std::string m_strNew;           // NEW, checked
    CLI::Option* m_pNew = nullptr;  // given when counted
};

#endif  // SORVEL_TOOLS_COMMANDS_VERSIONCOMMAND_H
