// CCatCommand: `sorvel cat FILE NAME`, a stream's bytes to standard output, exactly.
//
// It needs no module and reads the file under a shared lock; the whole file is checked
// before a byte is written, and the bytes pass on in pieces.
#ifndef SORVEL_TOOLS_COMMANDS_CATCOMMAND_H
#define SORVEL_TOOLS_COMMANDS_CATCOMMAND_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/commands/Command.h"
#include "tools/commands/CommandContext.h"

class CCatCommand : public OVCommand {
public:
    explicit CCatCommand(CCommandContext& /*context*/) noexcept {}

    void Declare(CLI::App& command) override;
    CLockedFiles GetFiles() const override;
    void Prepare(CCommandContext& context) override;
    int Run(CCommandContext& context, CCommandLocks& locks) override;

private:
    std::string m_strFile;
    std::string m_strName;
};

#endif  // SORVEL_TOOLS_COMMANDS_CATCOMMAND_H
