// CCopyCommand: `sorvel copy [--dry-run] SRC DEST`, the streams of SRC copied into DEST
// under the version rule; DEST is made when it is missing.
//
// With --dry-run it makes every check of the real command and stops short of writing: a
// DEST that is not there is an empty store, and nothing is made.
#ifndef SORVEL_TOOLS_COMMANDS_COPYCOMMAND_H
#define SORVEL_TOOLS_COMMANDS_COPYCOMMAND_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/commands/Command.h"
#include "tools/commands/CommandContext.h"

class CCopyCommand : public OVCommand {
public:
    explicit CCopyCommand(CCommandContext& /*context*/) noexcept {}

    void Declare(CLI::App& command) override;
    CLockedFiles GetFiles() const override;
    void Prepare(CCommandContext& context) override;
    int Run(CCommandContext& context, CCommandLocks& locks) override;

private:
    std::string m_strSource;
    std::string m_strDest;
    bool m_bDryRun = false;
};

#endif  // SORVEL_TOOLS_COMMANDS_COPYCOMMAND_H
