/*
 * Removes the named streams from one store file in an all-or-nothing change. Declare fills the
 * arguments that GetFiles, Prepare and Run read; Run then loads the store, checks and removes the
 * names in memory, and saves once at the end.
 */
#include "tools/commands/RemoveCommand.h"

#include "tools/commands/CommandLocks.h"
#include "tools/commands/StoreChange.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"

void CRemoveCommand::Declare(CLI::App& command) {
    command.description("Remove streams");
    command.add_option("FILE", m_strFile, "The store file")->required();
    command.add_option("NAME", m_names, "The streams")->required();
}

CLockedFiles CRemoveCommand::GetFiles() const {
    CLockedFiles files;
    files.m_targets = {m_strFile};
    return files;
}

void CRemoveCommand::Prepare(CCommandContext& context) {
    context.SetDoing(m_strFile, "starting");
    context.Module();
}

int CRemoveCommand::Run(CCommandContext& context, CCommandLocks& locks) {
    CStoreChange change(context);
    std::unique_ptr<CStoreFile> pStore = change.Load(*locks.GetTarget());
    OVSorvel& store = pStore->GetStore();
    // A separate pass before the first removal: a missing name throws here, while the loaded store
    // still holds all its streams and nothing has been saved.
    for (const std::string& strName : m_names) {
        if (store.SelectStream(strName.c_str()) != 1) {
            throw CToolError(m_strFile,
                             "no stream " + CTextForm::Quoted(strName) + "; nothing was removed");
        }
    }
    for (const std::string& strName : m_names) store.RemoveStream(strName.c_str());
    change.Save(*pStore);
    return 0;
}
