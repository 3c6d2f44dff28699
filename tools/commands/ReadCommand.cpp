/*
 * Decodes a run of typed values out of one stream and prints them as lines. Run finds the kept
 * record through CKeptStream, gathers its bytes in memory, and lets the parsed types consume them
 * in the order given, starting at --at or at byte 0.
 */
#include "tools/commands/ReadCommand.h"

#include "sorvel/StoreFormat.h"
#include "tools/analysis/StoreFileReader.h"
#include "tools/commands/ArgumentCheck.h"
#include "tools/commands/CommandLocks.h"
#include "tools/commands/KeptStream.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"
#include "tools/text/TypedValue.h"

void CReadCommand::Declare(CLI::App& command) {
    command.description("Print typed values from a stream, one a line");
    command.add_option("FILE", m_strFile, "The store file")->required();
    command.add_option("NAME", m_strName, "The stream")->required();
    // The option is checked with the same ParseType that Run calls, so both go by one set of type
    // names.
    CArgumentCheck::CheckTyped(
        command.add_option("TYPE", m_types, "The types: u8 u16 u32 u64 i32 text counted hex:N")
            ->required(),
        &CTypedValue::ParseType);
    // A byte offset within a stream: no stream holds more than kMaxStreamSize bytes.
    m_pAt = CArgumentCheck::AddNumber(&command, "--at", m_strAt, 0, sorvel::format::kMaxStreamSize,
                                      "Start at byte N instead of 0")
                ->type_name("N");
}

CLockedFiles CReadCommand::GetFiles() const {
    CLockedFiles files;
    files.m_targets = {m_strFile};
    return files;
}

void CReadCommand::Prepare(CCommandContext& context) {
    context.SetDoing(m_strFile, "reading it");
}

int CReadCommand::Run(CCommandContext& context, CCommandLocks& locks) {
    std::vector<CTypedValue> parsed;
    for (const std::string& strType : m_types) parsed.push_back(CTypedValue::ParseType(strType));
    CStoreFileReader reader(locks.GetTarget()->GetDescriptor(), m_strFile);
    CRecordHeader header = CKeptStream::Find(reader, m_strName);
    std::vector<uint8_t> bytes;
    // The header gives the final size, so the pieces are appended without the buffer having to
    // grow.
    bytes.reserve(header.m_nSize);
    CKeptStream::Read(reader, header, [&bytes](const uint8_t* pb, uint32_t n) {
        bytes.insert(bytes.end(), pb, pb + n);
    });
    const std::string strStream = "stream " + CTextForm::Quoted(m_strName);
    // m_strAt is converted when the option was given; otherwise the start is 0.
    const uint64_t nStart =
        m_pAt->count() != 0 ? static_cast<uint64_t>(CArgumentCheck::Number(m_strAt)) : 0;
    // A start equal to the size passes: in a stream of 10 bytes, --at 10 is accepted and --at 11
    // refused. Past this test the start fits a size_t, since it is no larger than bytes.size().
    if (nStart > bytes.size()) {
        throw CToolError(m_strFile, strStream + " ends at byte " + std::to_string(bytes.size()) +
                                        "; --at " + std::to_string(nStart) + " is beyond its end");
    }
    // Every value is decoded before any is printed, so a fault prints nothing else.
    size_t nOffset = static_cast<size_t>(nStart);
    std::string strOutput;
    for (const CTypedValue& value : parsed) {
        try {
            // nOffset carries the position from one value to the next: with --at 4, the types u8
            // u32 start at bytes 4 and 5.
            strOutput += value.Decode(bytes.data(), bytes.size(), &nOffset);
        } catch (const CToolError& e) {
            throw CToolError(m_strFile, strStream + ": " + e.what());
        }
        strOutput += '\n';
    }
    context.GetOut().write(strOutput.data(), static_cast<std::streamsize>(strOutput.size()));
    context.CheckOutput(false);
    return 0;
}
