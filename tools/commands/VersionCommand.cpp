/*
 * Prints the version of one stream or raises it, depending on whether the optional NEW argument
 * was counted by the parser. That one test picks the kind of lock in GetFiles and the way of
 * loading in Run, so the two must agree. Declare has to run before both, because it sets m_pNew.
 */
#include "tools/commands/VersionCommand.h"

#include "tools/analysis/StoreFileReader.h"
#include "tools/commands/ArgumentCheck.h"
#include "tools/commands/CommandLocks.h"
#include "tools/commands/StoreChange.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"

void CVersionCommand::Declare(CLI::App& command) {
    command.description("Print a stream's version, or raise it to NEW");
    command.add_option("FILE", m_strFile, "The store file")->required();
    command.add_option("NAME", m_strName, "The stream")->required();
    m_pNew = CArgumentCheck::AddNumber(&command, "NEW", m_strNew, INT32_MIN, INT32_MAX,
                                       "The new version, not lower than the old");
}

CLockedFiles CVersionCommand::GetFiles() const {
    CLockedFiles files;
    files.m_targets = {m_strFile};
    // Printing changes nothing, so it shares the file.
    files.m_bShared = m_pNew->count() == 0;
    return files;
}

void CVersionCommand::Prepare(CCommandContext& context) {
    context.SetDoing(m_strFile, "starting");
    context.Module();
}

int CVersionCommand::Run(CCommandContext& context, CCommandLocks& locks) {
    CStoreChange change(context);
    const CFileLock& lock = *locks.GetTarget();
    std::unique_ptr<CStoreFile> pStore;
    const bool bRaise = m_pNew->count() != 0;
    if (bRaise) {
        pStore = change.Load(lock);
    } else {
        // Only printing, it takes the file as loading does.
        pStore = change.Open(m_strFile);
        CStoreFileReader reader(lock.GetDescriptor(), m_strFile);
        context.SetDoing("loading it");
        pStore->Load(reader);
    }
    OVSorvel& store = pStore->GetStore();
    // The stream has to be selected first, as the version calls below name no stream and work on
    // the selected one.
    if (store.SelectStream(m_strName.c_str()) != 1)
        throw CToolError(m_strFile, "no stream " + CTextForm::Quoted(m_strName));
    int32_t nOld = store.GetStreamVersion();
    if (!bRaise) {
        context.GetOut() << nOld << '\n';
        return 0;
    }
    // NEW was declared with the bounds of int32_t, so the cast loses nothing.
    int32_t nVersion = static_cast<int32_t>(CArgumentCheck::Number(m_strNew));
    // With version 5 stored and NEW 3, the call gives -1 and the message names both numbers. The
    // throw comes before Save, so the file keeps its old content.
    if (store.SetStreamVersion(nVersion) == -1) {
        throw CToolError(m_strFile, "stream " + CTextForm::Quoted(m_strName) + " has version " +
                                        std::to_string(nOld) + "; " + std::to_string(nVersion) +
                                        " is lower, and a version can only rise");
    }
    change.Save(*pStore);
    return 0;
}
