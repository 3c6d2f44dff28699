// CListCommand: `sorvel ls FILE`, the streams of a store file in file order: name,
// version, size, and a total; with --json, the same as one JSON document.
//
// It needs no module and reads the file under a shared lock, seeing the records as
// loading does. The first pass checks the whole file and finds the kept records, the
// second measures the columns, so that a corrupt file prints nothing but its fault; the
// third prints. Memory: a few numbers per record and one header (one name) at a time.
#ifndef SORVEL_TOOLS_COMMANDS_LISTCOMMAND_H
#define SORVEL_TOOLS_COMMANDS_LISTCOMMAND_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/analysis/KeptRecords.h"
#include "tools/analysis/StoreFileReader.h"
#include "tools/commands/Command.h"
#include "tools/commands/CommandContext.h"

class CListCommand : public OVCommand {
public:
    explicit CListCommand(CCommandContext& context) noexcept : m_context(context) {}

    void Declare(CLI::App& command) override;
    CLockedFiles GetFiles() const override;
    void Prepare(CCommandContext& context) override;
    int Run(CCommandContext& context, CCommandLocks& locks) override;

private:
    // What the listing's columns and total need, measured over the kept records.
    class CMeasure {
    public:
        size_t m_nNameWidth = 0;
        size_t m_nVersionWidth = 1;
        size_t m_nSizeWidth = 1;
        uint64_t m_nBytes = 0;
    };

    static CMeasure Measure(CStoreFileReader& reader, const CKeptRecords& kept);
    void PrintText(CStoreFileReader& reader, const CKeptRecords& kept,
                   const CMeasure& measure) const;
    void PrintJson(CStoreFileReader& reader, const CKeptRecords& kept,
                   const CMeasure& measure) const;

    CCommandContext& m_context;
    std::string m_strFile;
    bool m_bJson = false;
};

#endif  // SORVEL_TOOLS_COMMANDS_LISTCOMMAND_H
