/*
 * Defines five subcommands on the program's parser and runs the one that was parsed. Parsing
 * writes straight into the members, which the subcommands share: m_strFile and m_strOther take the
 * positional arguments of whichever command was given. Run wraps RunParsed, which takes the file
 * locks, builds the command object and returns its status; Run then turns a failed flush or an
 * exception into one error line and a failure status. Parsing has to come before Run, and
 * SetChangeOptions too if its values are to count.
 */
#include "tools/commands/SubcommandSet.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

#include "sorvel/StoreFileError.h"
#include "tools/commands/ChangeCommands.h"
#include "tools/commands/DiffCommand.h"
#include "tools/commands/ExportCommand.h"
#include "tools/commands/ImportCommand.h"
#include "tools/commands/StatCommand.h"
#include "tools/commands/TreeCommand.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"

namespace {

constexpr int kExitFailure = 1;

}  // namespace

CSubcommandSet::CSubcommandSet(CLI::App& app, const std::string& strModule)
    : m_strModule(strModule) {
    m_pDiff = app.add_subcommand(
        "diff",
        "Tell what differs between two store files (exit 0 the same, 1 different, 2 trouble)");
    m_pDiff->add_option("A", m_strFile, "The first store file")->required();
    m_pDiff->add_option("B", m_strOther, "The second store file")->required();
    m_pDiff->add_flag("--json", m_bJson, "Print JSON instead");
    m_pDiff->add_flag("-q,--quiet", m_bQuiet, "Print nothing; only the exit status tells");
    m_pDiff->add_flag("--order", m_bOrder, "Count another order of the records as a difference");

    m_pTree = app.add_subcommand(
        "tree", "Show the directory's tree as the file was saved and as loading makes it");
    m_pTree->add_option("FILE", m_strFile, "The store file")->required();
    m_pTree->add_flag("--dot", m_bDot,
                      "Write Graphviz text of one shape (as saved unless --loaded)");
    // The option is kept so that --loaded can exclude it. The parser then refuses the two
    // together, and RunParsed never finds both flags set.
    CLI::Option* pSaved =
        m_pTree->add_flag("--saved", m_bSaved, "Only the shape as saved (no module needed)");
    m_pTree->add_flag("--loaded", m_bLoaded, "Only the shape after loading")->excludes(pSaved);

    m_pStat = app.add_subcommand(
        "stat", "Figures of a store file: counts, bytes, sizes, versions, tree height, debris");
    m_pStat->add_option("FILE", m_strFile, "The store file")->required();
    m_pStat->add_flag("--json", m_bJson, "Print JSON instead");

    m_pExport = app.add_subcommand(
        "export", "Write every stream to a file of its own in DIR, with a manifest");
    m_pExport->add_option("FILE", m_strFile, "The store file")->required();
    m_pExport->add_option("DIR", m_strOther, "The folder, made when missing, else empty")
        ->required();

    m_pImport = app.add_subcommand(
        "import", "Make or update a store file from a folder, under the version rule");
    m_pImport->add_option("FILE", m_strFile, "The store file (made when missing)")->required();
    m_pImport->add_option("DIR", m_strOther, "The folder: an export's, or any folder of files")
        ->required();
}

bool CSubcommandSet::IsParsed() const {
    return m_pDiff->parsed() || m_pTree->parsed() || m_pStat->parsed() || m_pExport->parsed() ||
           m_pImport->parsed();
}

// REQUIRES: IsParsed(). The last command, export, is reached by elimination and not by a test of
// its own. The locks are local objects here, so they outlive the command's whole run and go when
// this method returns or throws.
int CSubcommandSet::RunParsed(std::ostream& out, std::ostream* pProgress) const {
    if (m_pDiff->parsed()) {
        // Both files at once or neither, so that two diffs never wait on each other.
        CFileLock a(m_strFile, CFileLock::EMode::shared);
        CFileLock b(m_strOther, CFileLock::EMode::shared);
        CFileLock::Acquire({&a, &b}, m_nWaitSeconds, kHowToWait);
        // Quiet is tested first, so --quiet together with --json prints nothing.
        CDiffCommand::EOutput eOutput = m_bQuiet  ? CDiffCommand::EOutput::quiet
                                        : m_bJson ? CDiffCommand::EOutput::json
                                                  : CDiffCommand::EOutput::text;
        return CDiffCommand(out).Run(m_strFile, m_strOther, eOutput, m_bOrder);
    }
    if (m_pImport->parsed()) {
        CFileLock lock(m_strFile, CFileLock::EMode::exclusive, true);
        lock.Acquire(m_nWaitSeconds, kHowToWait);
        // This comes after Acquire because preparing the file for replacement is part of the
        // change and needs the exclusive lock already held.
        CChangeCommands::PrepareToChange(lock, m_bSplitLinks);
        return CImportCommand(out, m_strModule, pProgress, m_bKeepLater).Run(m_strFile, m_strOther);
    }
    // The others only read FILE.
    CFileLock lock(m_strFile, CFileLock::EMode::shared);
    lock.Acquire(m_nWaitSeconds, kHowToWait);
    if (m_pTree->parsed()) {
        CTreeCommand::EShapes eShapes = m_bSaved    ? CTreeCommand::EShapes::saved
                                        : m_bLoaded ? CTreeCommand::EShapes::loaded
                                                    : CTreeCommand::EShapes::both;
        return CTreeCommand(out, m_strModule).Run(m_strFile, eShapes, m_bDot);
    }
    if (m_pStat->parsed()) return CStatCommand(out).Run(m_strFile, m_bJson);
    return CExportCommand(out, pProgress).Run(m_strFile, m_strOther);
}

int CSubcommandSet::Run(std::ostream& out, std::ostream& err, std::ostream* pProgress) const {
    // Settled before the try block so that every handler below ends in the same status, whichever
    // exception arrives.
    const int nFailure = m_pDiff->parsed() ? CDiffCommand::kTrouble : kExitFailure;
    try {
        int nExit = RunParsed(out, pProgress);
        // What is still buffered must reach the output too, or the command failed.
        out.flush();
        // A stream remembers an earlier failed write, so this one test after the flush also covers
        // what the command wrote before. It throws inside the try block, and so the fault is
        // reported by the last handler like any other.
        if (!out)
            throw CToolError(std::string("cannot write to the output: ") + std::strerror(errno));
        return nExit;
    } catch (const std::bad_alloc&) {
        // Each handler flushes first, so that lines already printed come out ahead of the error
        // line. The two specific handlers must stand before the one for std::exception, which
        // would otherwise take bad_alloc as well. The text here is a fixed literal and needs no
        // string to be built while memory is short.
        out.flush();
        err << "sorvel: out of memory\n";
    } catch (const CStoreFileError& e) {
        out.flush();
        err << "sorvel: " << CTextForm::StoreFileFault(e) << '\n';
    } catch (const std::exception& e) {
        out.flush();
        err << "sorvel: " << e.what() << '\n';
    }
    return nFailure;
}
