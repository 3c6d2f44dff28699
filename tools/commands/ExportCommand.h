// CExportCommand: `sorvel export FILE DIR`, every stream of a store file to a file of its
// own in a folder, with a manifest.
//
// The streams are those that loading makes, in the file order of their records. Each goes
// to DIR/NAME, NAME its stream's name made into a safe file name (CExportName: no "/", no
// "..", no 0 byte, reversible), holding exactly the stream's bytes; the manifest
// sorvel-export.json (CExportManifest) comes last and gives each stream's file, exact
// name, version, size and CRC-32C, so that import can make the store again and tell a
// file that changed. DIR must be missing or an empty folder, so that nothing of an older
// export or of anything else mixes in, and no symbolic link (links on the way to it are
// followed).
//
// DIR appears whole or not at all (CExportFolder): the files are written into a folder of
// a temporary name beside it, each flushed, and that folder is renamed to DIR at the end.
// A failure removes what was written and leaves DIR as it was; a signal or SIGKILL leaves
// only the temporary folder, which the next export into DIR removes.
//
// The file is checked whole before any file is made; then its bytes are read again from
// the same open file and written piece by piece. Memory: the headers and one piece. A
// progress bar counts the bytes written (CProgressFile) when pProgress is given. Faults
// raise CToolError (one line, exit 1).
#ifndef SORVEL_TOOLS_COMMANDS_EXPORTCOMMAND_H
#define SORVEL_TOOLS_COMMANDS_EXPORTCOMMAND_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tools/analysis/ExportManifest.h"
#include "tools/analysis/KeptRecords.h"
#include "tools/analysis/StoreFileReader.h"
#include "tools/commands/Command.h"
#include "tools/commands/CommandContext.h"
#include "tools/files/ExportFolder.h"

class CExportCommand : public OVCommand {
public:
    // REQUIRES: out and *pProgress outlive the command.
    CExportCommand(std::ostream& out, std::ostream* pProgress) noexcept
        : m_out(out), m_pProgress(pProgress) {}
    explicit CExportCommand(CCommandContext& context) noexcept
        : m_out(context.GetOut()), m_pProgress(context.GetProgress()) {}
    CExportCommand(const CExportCommand&) = delete;
    CExportCommand& operator=(const CExportCommand&) = delete;

    int Run(const std::string& strFile, const std::string& strDir);

    // As a command of the program: arguments, locks and run (OVCommand).
    void Declare(CLI::App& command) override;
    CLockedFiles GetFiles() const override;
    int Run(CCommandContext& context, CCommandLocks& locks) override;

private:
    // Exports the store file that reader reads.
    int Export(CStoreFileReader& reader, const std::string& strFile, const std::string& strDir);
    // Writes each kept stream to a file of its own in folder; their manifest's entries.
    std::vector<CExportManifest::CEntry> WriteStreams(CStoreFileReader& reader,
                                                      const CKeptRecords& kept,
                                                      CExportFolder& folder, uint64_t nTotal,
                                                      const std::string& strFile);

    std::ostream& m_out;
    std::ostream* m_pProgress;  // progress bars, or null; not owned
    std::string m_strFile;      // the arguments, as parsed
    std::string m_strDir;
};

#endif  // SORVEL_TOOLS_COMMANDS_EXPORTCOMMAND_H
