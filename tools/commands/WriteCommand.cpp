/*
 * Turns typed values from the command line into bytes and stores them in one stream of a store
 * file, either as its whole content or over part of it. Declare() binds the arguments, GetFiles()
 * names the file to lock, and Prepare() leaves the encoded bytes in m_encoded, which Run() needs
 * filled before it starts. Both ways of writing end in PutStream() followed by Save().
 */
#include "tools/commands/WriteCommand.h"

#include <algorithm>

#include "sorvel/StoreFormat.h"
#include "tools/analysis/StoreFileReader.h"
#include "tools/commands/ArgumentCheck.h"
#include "tools/commands/CommandLocks.h"
#include "tools/commands/StoreChange.h"
#include "tools/files/PieceFile.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"
#include "tools/text/TypedValue.h"

using sorvel::format::kMaxStreamSize;

void CWriteCommand::Declare(CLI::App& command) {
    command.description(
        "Make a stream hold typed values (u8:7 u16:7 u32:7 i32:-7 u64:7 text:hello counted:hello "
        "hex:00ff)");
    command.add_option("FILE", m_strFile, "The store file")->required();
    command.add_option("NAME", m_strName, "The stream")->required();
    CArgumentCheck::CheckTyped(
        command.add_option("VALUE", m_values, "The values, as type:value")->required(),
        &CTypedValue::Parse);
    // A byte offset within a stream: no stream holds more than kMaxStreamSize bytes.
    m_pAt = CArgumentCheck::AddNumber(&command, "--at", m_strAt, 0, kMaxStreamSize,
                                      "Write in place from byte N and keep the rest of the stream")
                ->type_name("N");
}

// Run() dereferences GetTarget() without a null test, so it relies on this one target being named
// here.
CLockedFiles CWriteCommand::GetFiles() const {
    CLockedFiles files;
    files.m_targets = {m_strFile};
    return files;
}

void CWriteCommand::Prepare(CCommandContext& context) {
    context.SetDoing(m_strFile, "starting");
    for (const std::string& strValue : m_values) {
        try {
            CTypedValue::Parse(strValue).Encode(m_encoded);
        } catch (const CToolError& e) {
            throw CToolError(m_strFile, e.what());
        }
    }
    // Run() narrows this size to uint32_t for PutStream(), so the limit has to hold before then.
    if (m_encoded.size() > kMaxStreamSize)
        throw CToolError(m_strFile, "the values take more bytes than a stream can hold");
    context.Module();
}

int CWriteCommand::Run(CCommandContext& context, CCommandLocks& locks) {
    CStoreChange change(context);
    const CFileLock& lock = *locks.GetTarget();
    std::unique_ptr<CStoreFile> pStore = change.Load(lock);
    OVSorvel& store = pStore->GetStore();
    // Selecting comes first because GetStreamVersion() takes no name and answers for the selected
    // stream.
    bool bExists = store.SelectStream(m_strName.c_str()) == 1;
    int32_t nVersion = bExists ? store.GetStreamVersion() : sorvel::format::kNewStreamVersion;
    context.SetDoing("writing into stream " + CTextForm::Quoted(m_strName));
    // The option's count decides, not its number: --at 0 overwrites the front and keeps the tail,
    // while no --at replaces the whole stream.
    if (m_pAt->count() == 0) {
        pStore->PutStream(m_strName, nVersion, m_encoded.data(),
                          static_cast<uint32_t>(m_encoded.size()));
        change.Save(*pStore);
        return 0;
    }
    // The stream's other bytes come from its record in the same locked file.
    const uint64_t nAt = static_cast<uint64_t>(CArgumentCheck::Number(m_strAt));
    const std::string strStream = "stream " + CTextForm::Quoted(m_strName);
    CStoreFileReader reader(lock.GetDescriptor(), m_strFile);
    CRecordHeader header;
    // Even --at 0 needs an existing stream, and header is used only once FindKept() has succeeded.
    if (!bExists || !reader.FindKept(m_strName, header))
        throw CToolError(m_strFile,
                         "no " + strStream + " to write into at byte " + std::to_string(nAt));
    uint64_t nSize = header.m_nSize;
    // An offset equal to the size passes and appends.
    if (nAt > nSize) {
        throw CToolError(m_strFile, strStream + " ends at byte " + std::to_string(nSize) +
                                        "; --at " + std::to_string(nAt) + " is beyond its end");
    }
    uint64_t nEnd = nAt + m_encoded.size();
    if (nEnd > kMaxStreamSize) {
        throw CToolError(m_strFile, "the values would end at byte " + std::to_string(nEnd) +
                                        ", beyond the largest stream (" +
                                        std::to_string(kMaxStreamSize) + " bytes)");
    }
    // Pieces go in stream order. With 10 bytes stored, 3 new ones at 4 give old 0-3, the new 3,
    // then old 7-9, still 10 in all; 5 new ones at 8 end at 13, so no tail is added and the size
    // becomes 13.
    CPieceFile bytes;
    bytes.AddRange(reader.GetDescriptor(), header.m_nDataOffset, nAt, m_strFile);
    bytes.AddRun(m_encoded.data(), m_encoded.size());
    if (nEnd < nSize)
        bytes.AddRange(reader.GetDescriptor(), header.m_nDataOffset + nEnd, nSize - nEnd,
                       m_strFile);
    pStore->PutStream(m_strName, nVersion, bytes, static_cast<uint32_t>(std::max(nSize, nEnd)));
    change.Save(*pStore);
    return 0;
}
