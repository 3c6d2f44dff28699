// CStatCommand: `sorvel stat FILE`, the figures of a store file, as h5stat gives them for
// its files.
//
// The streams that loading makes and the records that hold them; the bytes of the file,
// of the kept streams' data and of everything else (headers, and the records that loading
// drops); the sizes (smallest, median, largest, and how many streams fall in each range
// 0, 1, 2-3, 4-7, ... of powers of two); the versions (lowest, highest); the five largest
// streams; the height of the tree the records' order fixes as saved (CPreorderTree)
// against the least height of a tree of that many nodes; the names that more than one
// record holds; and the temporary files of interrupted saves beside the file
// (CSaveDebris). The median of an even number of sizes is the lower of the middle two,
// a size some stream has.
//
// The file is read once, headers only: memory is that of the headers, never the bytes.
// Faults raise CToolError (one line, exit 1).
#ifndef SORVEL_TOOLS_COMMANDS_STATCOMMAND_H
#define SORVEL_TOOLS_COMMANDS_STATCOMMAND_H

#include <ostream>
#include <string>

#include "tools/commands/Command.h"
#include "tools/commands/CommandContext.h"

class CStatCommand : public OVCommand {
public:
    // The streams shown among the largest.
    static constexpr size_t kLargestShown = 5;

    // REQUIRES: out outlives the command.
    explicit CStatCommand(std::ostream& out) noexcept : m_out(out) {}
    explicit CStatCommand(CCommandContext& context) noexcept : m_out(context.GetOut()) {}
    CStatCommand(const CStatCommand&) = delete;
    CStatCommand& operator=(const CStatCommand&) = delete;

    // Reads the file open at hFile (the caller's, locked), naming it strFile.
    int Run(int hFile, const std::string& strFile, bool bJson);

    // As a command of the program: arguments, locks and run (OVCommand).
    void Declare(CLI::App& command) override;
    CLockedFiles GetFiles() const override;
    int Run(CCommandContext& context, CCommandLocks& locks) override;

private:
    // The figures of one file, measured before anything is written.
    class CFigures;

    static CFigures Measure(int hFile, const std::string& strFile);
    void WriteText(const CFigures& figures);
    void WriteJson(const CFigures& figures);

    std::ostream& m_out;
    std::string m_strFile;  // the arguments, as parsed
    bool m_bJson = false;
};

#endif  // SORVEL_TOOLS_COMMANDS_STATCOMMAND_H
