// CPutCommand: `sorvel put FILE NAME [PATH]`, a stream that holds exactly the bytes of a
// file or of standard input.
//
// A pipe is read before the lock is taken, so that a slow producer keeps no one else
// waiting; the bytes of a regular file go straight into the stream. A stream that was
// there keeps its version.
#ifndef SORVEL_TOOLS_COMMANDS_PUTCOMMAND_H
#define SORVEL_TOOLS_COMMANDS_PUTCOMMAND_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/commands/Command.h"
#include "tools/commands/CommandContext.h"
#include "tools/files/InputBytes.h"

class CPutCommand : public OVCommand {
public:
    explicit CPutCommand(CCommandContext& /*context*/) noexcept {}

    void Declare(CLI::App& command) override;
    CLockedFiles GetFiles() const override;
    void Prepare(CCommandContext& context) override;
    int Run(CCommandContext& context, CCommandLocks& locks) override;

private:
    std::string m_strFile;
    std::string m_strName;
    std::string m_strSource = "-";
    std::unique_ptr<CInputBytes> m_pInput;  // read in Prepare()
};

#endif  // SORVEL_TOOLS_COMMANDS_PUTCOMMAND_H
