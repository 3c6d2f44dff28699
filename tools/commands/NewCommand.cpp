/*
 * Prepare opens the store to be written and keeps it in m_pStore, Admit refuses a target that
 * exists unless --force was given, and Run saves the store. Run needs the store that Prepare left,
 * so Prepare must come first.
 */
#include "tools/commands/NewCommand.h"

#include "tools/commands/CommandLocks.h"
#include "tools/commands/StoreChange.h"
#include "tools/text/ToolError.h"

void CNewCommand::Declare(CLI::App& command) {
    command.description("Make a store file with no streams");
    command.add_option("FILE", m_strFile, "The file to make")->required();
    command.add_flag("-f,--force", m_bForce, "Replace a file that exists");
}

CLockedFiles CNewCommand::GetFiles() const {
    CLockedFiles files;
    files.m_targets = {m_strFile};
    return files;
}

void CNewCommand::Prepare(CCommandContext& context) {
    context.SetDoing(m_strFile, "starting");
    m_pStore = CStoreChange(context).Open(m_strFile);
}

void CNewCommand::Admit(const CCommandLocks& locks) const {
    // A missing target passes with or without --force, so the flag does no harm there.
    if (!m_bForce && !locks.GetTarget()->IsMissing())
        throw CToolError(m_strFile,
                         "already exists (give --force to replace it with an empty store)");
}

int CNewCommand::Run(CCommandContext& context, CCommandLocks& /*locks*/) {
    CStoreChange(context).Save(*m_pStore);
    return 0;
}
