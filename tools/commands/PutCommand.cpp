/*
 * Sets the content of one stream, making the stream if the store has none of that name. Prepare
 * takes hold of the input in m_pInput; Run then loads the store, chooses the version, moves the
 * input into a piece file and saves the store.
 */
#include "tools/commands/PutCommand.h"

#include "sorvel/StoreFormat.h"
#include "tools/commands/CommandLocks.h"
#include "tools/commands/StoreChange.h"
#include "tools/files/PieceFile.h"
#include "tools/text/TextForm.h"

void CPutCommand::Declare(CLI::App& command) {
    command.description("Make a stream hold exactly the bytes of a file or of standard input");
    command.add_option("FILE", m_strFile, "The store file")->required();
    command.add_option("NAME", m_strName, "The stream")->required();
    command.add_option("PATH", m_strSource,
                       "Where the bytes come from; - for standard input (the default)");
}

CLockedFiles CPutCommand::GetFiles() const {
    CLockedFiles files;
    files.m_targets = {m_strFile};
    return files;
}

void CPutCommand::Prepare(CCommandContext& context) {
    // A pipe is read before the lock is taken: its writer may be slow.
    context.SetDoing(m_strFile,
                     m_strSource == "-" ? "reading the input" : "reading " + m_strSource);
    m_pInput = std::make_unique<CInputBytes>(m_strFile, m_strSource, context.GetInput());
    context.Module();
}

int CPutCommand::Run(CCommandContext& context, CCommandLocks& locks) {
    CStoreChange change(context);
    std::unique_ptr<CStoreFile> pStore = change.Load(*locks.GetTarget());
    OVSorvel& store = pStore->GetStore();
    // A result of 1 from SelectStream means the stream is there, and GetStreamVersion then reads
    // the version of the selected stream. The select must therefore come first, which the
    // conditional operator ensures.
    int32_t nVersion = store.SelectStream(m_strName.c_str()) == 1
                           ? store.GetStreamVersion()
                           : sorvel::format::kNewStreamVersion;
    context.SetDoing("putting " + std::to_string(m_pInput->GetSize()) + " bytes into stream " +
                     CTextForm::Quoted(m_strName));
    CPieceFile bytes;
    // The size is asked for again after this move, so PutStream relies on GetSize keeping its
    // value.
    m_pInput->MoveInto(bytes);
    pStore->PutStream(m_strName, nVersion, bytes, m_pInput->GetSize());
    change.Save(*pStore);
    return 0;
}
