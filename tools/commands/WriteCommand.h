// CWriteCommand: `sorvel write [--at N] FILE NAME VALUE...`, a stream that holds exactly
// the typed values, or, with --at, the values written in place from byte N with the rest
// of the stream kept (growing it only at its end).
//
// The values are encoded before the lock is taken; a stream that was there keeps its
// version, and the bytes around a write in place come from its record in the locked file.
#ifndef SORVEL_TOOLS_COMMANDS_WRITECOMMAND_H
#define SORVEL_TOOLS_COMMANDS_WRITECOMMAND_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/commands/Command.h"
#include "tools/commands/CommandContext.h"

class CWriteCommand : public OVCommand {
public:
    explicit CWriteCommand(CCommandContext& /*context*/) noexcept {}

    void Declare(CLI::App& command) override;
    CLockedFiles GetFiles() const override;
    void Prepare(CCommandContext& context) override;
    int Run(CCommandContext& context, CCommandLocks& locks) override;

private:
    std::string m_strFile;
    std::string m_strName;
    std::vector<std::string> m_values;
    std::string m_strAt;             // --at N, checked
    CLI::Option* m_pAt = nullptr;    // given when counted
    std::vector<uint8_t> m_encoded;  // the values, encoded in Prepare()
};

#endif  // SORVEL_TOOLS_COMMANDS_WRITECOMMAND_H
