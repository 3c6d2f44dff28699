/*
 * Copies between two stores as one change: DEST is the lock target and SRC its source, DEST is
 * loaded or opened as an empty store, the streams are transferred, and only then is the result
 * saved or, in a dry run, merely checked.
 */
#include "tools/commands/CopyCommand.h"

#include "tools/commands/CommandLocks.h"
#include "tools/commands/StoreChange.h"

void CCopyCommand::Declare(CLI::App& command) {
    command.description("Copy the streams of SRC into DEST under the version rule");
    command.add_option("SRC", m_strSource, "The store file copied from")->required();
    command.add_option("DEST", m_strDest, "The store file copied into (made when missing)")
        ->required();
    command.add_flag("--dry-run", m_bDryRun, "Say what would happen; change no file");
}

CLockedFiles CCopyCommand::GetFiles() const {
    CLockedFiles files;
    files.m_targets = {m_strDest};
    files.m_sources = {m_strSource};
    files.m_bDryRun = m_bDryRun;
    return files;
}

void CCopyCommand::Prepare(CCommandContext& context) {
    context.SetDoing(m_strDest, "starting");
    context.Module();
}

int CCopyCommand::Run(CCommandContext& context, CCommandLocks& locks) {
    CStoreChange change(context);
    // A destination that is not there is an empty store (a dry run has no lock for it).
    const CFileLock* pDest = locks.GetTarget();
    // The null test comes first because IsMissing() is called through the pointer.
    std::unique_ptr<CStoreFile> pStore =
        pDest == nullptr || pDest->IsMissing() ? change.Open(m_strDest) : change.Load(*pDest);
    change.Transfer(*pStore, locks.GetSource(0), CStoreFile::ETransfer::copy);
    // Both branches follow the same Transfer(), so whatever that raises is raised in a dry run
    // too.
    if (m_bDryRun)
        change.CheckLines(*pStore, true);
    else
        change.Save(*pStore);
    return 0;
}
