// CNewCommand: `sorvel new [--force] FILE`, a store file with no streams.
//
// It refuses a file that exists unless told to replace it (--force), and then replaces it
// as every change does: under the exclusive lock, with a new file put in its place once
// it is complete on disk.
#ifndef SORVEL_TOOLS_COMMANDS_NEWCOMMAND_H
#define SORVEL_TOOLS_COMMANDS_NEWCOMMAND_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/commands/Command.h"
#include "tools/commands/CommandContext.h"
#include "tools/files/StoreFile.h"

class CNewCommand : public OVCommand {
public:
    explicit CNewCommand(CCommandContext& /*context*/) noexcept {}

    void Declare(CLI::App& command) override;
    CLockedFiles GetFiles() const override;
    void Prepare(CCommandContext& context) override;
    void Admit(const CCommandLocks& locks) const override;
    int Run(CCommandContext& context, CCommandLocks& locks) override;

private:
    std::string m_strFile;
    bool m_bForce = false;
    std::unique_ptr<CStoreFile> m_pStore;  // the empty store, made before the lock
};

#endif  // SORVEL_TOOLS_COMMANDS_NEWCOMMAND_H
