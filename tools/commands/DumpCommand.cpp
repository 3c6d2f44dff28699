/*
 * Prints kept streams as hex from the descriptor that the lock holds. Run() scans the file twice
 * with one reader: the first pass settles which records are kept and which wanted names exist, the
 * second prints. A name that was not found raises between the two.
 */
#include "tools/commands/DumpCommand.h"

#include <set>

#include "sorvel/String.h"
#include "tools/analysis/KeptRecords.h"
#include "tools/analysis/NameOrder.h"
#include "tools/analysis/StoreFileReader.h"
#include "tools/commands/CommandLocks.h"
#include "tools/commands/KeptStream.h"
#include "tools/text/HexDump.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"

void CDumpCommand::Declare(CLI::App& command) {
    command.description("Hex dump of the named streams, or of all");
    command.add_option("FILE", m_strFile, "The store file")->required();
    command.add_option("NAME", m_names, "The streams (all when none is named)");
}

CLockedFiles CDumpCommand::GetFiles() const {
    CLockedFiles files;
    files.m_targets = {m_strFile};
    return files;
}

void CDumpCommand::Prepare(CCommandContext& context) {
    context.SetDoing(m_strFile, "dumping it");
}

int CDumpCommand::Run(CCommandContext& context, CCommandLocks& locks) {
    CStoreFileReader reader(locks.GetTarget()->GetDescriptor(), m_strFile);
    // Being sets, these hold a name given twice only once, and its stream is dumped once.
    std::set<CString, CNameOrder> wanted, found;
    for (const std::string& strName : m_names) wanted.insert(CString(strName.c_str()));
    CKeptRecords kept(&reader);
    reader.Scan([&](const CRecordHeader& header) {
        kept.Add(header);
        if (wanted.count(header.m_strName) != 0) found.insert(header.m_strName);
        return true;
    });
    kept.Finish();
    for (const std::string& strName : m_names) {
        if (found.count(CString(strName.c_str())) == 0)
            throw CToolError(m_strFile, "no stream " + CTextForm::Quoted(strName));
    }
    std::ostream& out = context.GetOut();
    std::vector<uint8_t> piece(CKeptStream::kPiece);
    bool bFirst = true;
    reader.Scan([&](const CRecordHeader& header) {
        // Returning true without calling ReadData() passes over the record's bytes.
        if (!kept.IsKept(header) || (!wanted.empty() && wanted.count(header.m_strName) == 0))
            return true;
        if (!bFirst) out << '\n';
        bFirst = false;
        // m_nIndex counts from 0 and the heading from 1.
        out << CTextForm::Quoted(header.m_strName) << ": version " << header.m_nVersion << ", "
            << header.m_nSize << (header.m_nSize == 1 ? " byte" : " bytes") << " (record "
            << header.m_nIndex + 1 << " at byte " << header.m_nOffset << ")\n";
        CHexDump dump(out);
        // ReadData() returns 0 at the stream's end, so an empty stream prints its heading and goes
        // straight to Finish().
        for (;;) {
            uint32_t n = reader.ReadData(piece.data(), CKeptStream::kPiece);
            if (n == 0) break;
            dump.Write(piece.data(), n);
            // Checked after each piece and not just at the end, as one stream can be long.
            context.CheckOutput(false);
        }
        dump.Finish();
        context.CheckOutput(false);
        return true;
    });
    return 0;
}
