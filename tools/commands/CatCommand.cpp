/*
 * Copies one stream to the output. The arguments bound in Declare() give GetFiles() its target,
 * and Run() reads through that target's descriptor, finding the kept record before it copies any
 * bytes.
 */
#include "tools/commands/CatCommand.h"

#include "tools/analysis/StoreFileReader.h"
#include "tools/commands/CommandLocks.h"
#include "tools/commands/KeptStream.h"

void CCatCommand::Declare(CLI::App& command) {
    command.description("Write a stream's bytes to standard output");
    command.add_option("FILE", m_strFile, "The store file")->required();
    command.add_option("NAME", m_strName, "The stream")->required();
}

CLockedFiles CCatCommand::GetFiles() const {
    CLockedFiles files;
    files.m_targets = {m_strFile};
    return files;
}

void CCatCommand::Prepare(CCommandContext& context) {
    context.SetDoing(m_strFile, "reading it");
}

int CCatCommand::Run(CCommandContext& context, CCommandLocks& locks) {
    // The path only names the file in faults; it is not opened again here.
    CStoreFileReader reader(locks.GetTarget()->GetDescriptor(), m_strFile);
    CRecordHeader header = CKeptStream::Find(reader, m_strName);
    std::ostream& out = context.GetOut();
    CKeptStream::Read(reader, header, [&](const uint8_t* pb, uint32_t n) {
        // write() goes by length, so 0 bytes pass through.
        out.write(reinterpret_cast<const char*>(pb), static_cast<std::streamsize>(n));
        context.CheckOutput(false);
    });
    return 0;
}
