#include "tools/commands/CheckCommand.h"

#include <sys/stat.h>

#include "sorvel/SaveDebris.h"
#include "tools/analysis/KeptRecords.h"
#include "tools/analysis/StoreFileReader.h"
#include "tools/commands/CommandLocks.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"

namespace {

std::string Plural(uint64_t n, const char* pszOne, const char* pszMany) {
    return std::to_string(n) + " " + (n == 1 ? pszOne : pszMany);
}

}  // namespace

void CCheckCommand::Declare(CLI::App& command) {
    command.description("Check that a file is one whole store image");
    command.add_option("FILE", m_strFile, "The store file")->required();
}

std::string CCheckCommand::GetExitCodes() const {
    return "Exit codes: 0 a whole store image, 1 a fault of it (its line on standard output) "
           "or a failure, 2 a usage error.";
}

CLockedFiles CCheckCommand::GetFiles() const {
    CLockedFiles files;
    files.m_targets = {m_strFile};
    return files;
}

void CCheckCommand::Prepare(CCommandContext& context) {
    context.SetDoing(m_strFile, "checking it");
}

int CCheckCommand::Run(CCommandContext& context, CCommandLocks& locks) {
    std::ostream& out = context.GetOut();
    const CFileLock& lock = *locks.GetTarget();
    CStoreFileReader reader(lock.GetDescriptor(), m_strFile);
    const std::string strShown = CTextForm::Escaped(m_strFile);
    // What killed saves left beside the file is told, but is no fault of the file.
    if (S_ISREG(lock.GetStatus().st_mode)) {
        for (const CSaveDebris::CFound& piece : CSaveDebris::Find(m_strFile)) {
            out << strShown << ": note: " << CTextForm::Quoted(piece.m_strPath)
                << " is left over from a save that did not finish ("
                << Plural(piece.m_nBytes, "byte", "bytes")
                << "); the next command that changes the file removes it\n";
        }
    }
    CKeptRecords kept(&reader);
    uint64_t nBytes = 0;
    try {
        reader.Scan([&](const CRecordHeader& header) {
            std::string strForm = CStoreFileReader::NameFormFault(header);
            if (!strForm.empty()) throw CToolError(m_strFile, strForm);
            kept.Add(header);
            nBytes += header.m_nSize;
            return true;
        });
        kept.Finish();
        if (!kept.GetDuplicates().empty()) {
            const CKeptRecords::CDuplicate& duplicate = kept.GetDuplicates().front();
            std::string strKept = std::to_string(duplicate.m_records.back().m_nIndex + 1);
            throw CToolError(m_strFile, kept.Describe(duplicate) + "; loading keeps only record " +
                                            strKept +
                                            " (a command that changes the file refuses it, "
                                            "unless --keep-later lets it keep only record " +
                                            strKept + ")");
        }
    } catch (const CToolError& e) {
        out << e.what() << '\n';
        context.CheckOutput(false);
        return 1;
    }
    if (reader.IsCountNegative()) {
        out << strShown
            << ": warning: the stream count at byte 0 is negative, which loading reads as "
               "no records\n";
    }
    out << strShown << ": ok: " << Plural(kept.GetCount(), "stream", "streams") << ", "
        << Plural(nBytes, "byte", "bytes") << " of stream data, "
        << Plural(reader.GetPosition(), "byte", "bytes") << " in all\n";
    context.CheckOutput(false);
    return 0;
}
