// CMergeCommand: `sorvel merge [--dry-run] DEST SRC...`, the streams of each SRC carried
// into DEST under the version rule, in order, a line for each.
//
// DEST is locked exclusively and every SRC shared, all at once; a source that is DEST
// itself shares its lock. With --dry-run it makes every check of the real command and
// stops short of writing: the locks are shared ones, and it prints the same lines.
#ifndef SORVEL_TOOLS_COMMANDS_MERGECOMMAND_H
#define SORVEL_TOOLS_COMMANDS_MERGECOMMAND_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/commands/Command.h"
#include "tools/commands/CommandContext.h"

class CMergeCommand : public OVCommand {
public:
    explicit CMergeCommand(CCommandContext& /*context*/) noexcept {}

    void Declare(CLI::App& command) override;
    CLockedFiles GetFiles() const override;
    void Prepare(CCommandContext& context) override;
    int Run(CCommandContext& context, CCommandLocks& locks) override;

private:
    std::string m_strDest;
    std::vector<std::string> m_sources;
    bool m_bDryRun = false;
};

#endif  // SORVEL_TOOLS_COMMANDS_MERGECOMMAND_H
