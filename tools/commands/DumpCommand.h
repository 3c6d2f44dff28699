// CDumpCommand: `sorvel dump FILE [NAME...]`, a hex dump of the named streams, or of all.
//
// It needs no module and reads the file under a shared lock; every name is found before
// anything is printed. Memory: a few numbers per record and one header at a time; the
// bytes pass on in pieces.
#ifndef SORVEL_TOOLS_COMMANDS_DUMPCOMMAND_H
#define SORVEL_TOOLS_COMMANDS_DUMPCOMMAND_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/commands/Command.h"
#include "tools/commands/CommandContext.h"

class CDumpCommand : public OVCommand {
public:
    explicit CDumpCommand(CCommandContext& /*context*/) noexcept {}

    void Declare(CLI::App& command) override;
    CLockedFiles GetFiles() const override;
    void Prepare(CCommandContext& context) override;
    int Run(CCommandContext& context, CCommandLocks& locks) override;

private:
    std::string m_strFile;
    std::vector<std::string> m_names;
};

#endif  // SORVEL_TOOLS_COMMANDS_DUMPCOMMAND_H
