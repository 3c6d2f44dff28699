// CCheckCommand: `sorvel check FILE`, whether a file is one whole store image.
//
// It needs no module and reads the file under a shared lock, once, from the first byte to
// the last, holding a few numbers per record. A fault of the image is its result: one
// line on standard output and status 1. What killed saves left beside the file is told,
// but is no fault of the file.
#ifndef SORVEL_TOOLS_COMMANDS_CHECKCOMMAND_H
#define SORVEL_TOOLS_COMMANDS_CHECKCOMMAND_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/commands/Command.h"
#include "tools/commands/CommandContext.h"

class CCheckCommand : public OVCommand {
public:
    explicit CCheckCommand(CCommandContext& /*context*/) noexcept {}

    void Declare(CLI::App& command) override;
    CLockedFiles GetFiles() const override;
    void Prepare(CCommandContext& context) override;
    int Run(CCommandContext& context, CCommandLocks& locks) override;
    std::string GetExitCodes() const override;

private:
    std::string m_strFile;
};

#endif  // SORVEL_TOOLS_COMMANDS_CHECKCOMMAND_H
