/*
 * Loads DEST, transfers the sources one by one into that store in memory, and writes nothing to
 * DEST until all of them are in. GetFiles passes on the paths and the dry-run flag, and Run takes
 * the files back from the locks.
 */
#include "tools/commands/MergeCommand.h"

#include "tools/commands/CommandLocks.h"
#include "tools/commands/StoreChange.h"

void CMergeCommand::Declare(CLI::App& command) {
    command.description("Merge the streams of SRC files into DEST under the version rule");
    command.add_option("DEST", m_strDest, "The store file merged into")->required();
    command.add_option("SRC", m_sources, "The store files merged from, in order")->required();
    command.add_flag("--dry-run", m_bDryRun, "Say what would happen; change no file");
}

CLockedFiles CMergeCommand::GetFiles() const {
    CLockedFiles files;
    files.m_targets = {m_strDest};
    files.m_sources = m_sources;
    files.m_bDryRun = m_bDryRun;
    return files;
}

void CMergeCommand::Prepare(CCommandContext& context) {
    context.SetDoing(m_strDest, "starting");
    context.Module();
}

int CMergeCommand::Run(CCommandContext& context, CCommandLocks& locks) {
    CStoreChange change(context);
    std::unique_ptr<CStoreFile> pStore = change.Load(*locks.GetTarget());
    // Each transfer works on the result of those before it, so the sources must keep their order.
    for (size_t i = 0; i < locks.GetSourceCount(); ++i)
        change.Transfer(*pStore, locks.GetSource(i), CStoreFile::ETransfer::merge);
    // Both kinds of run share the steps above and part here.
    if (m_bDryRun)
        change.CheckLines(*pStore, true);
    else
        change.Save(*pStore);
    return 0;
}
