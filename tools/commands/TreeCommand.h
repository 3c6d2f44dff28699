// CTreeCommand: `sorvel tree FILE`, the shape of the store's directory.
//
// A store writes its records in the pre-order of its directory, so the file alone fixes
// the tree of the store that saved it (CPreorderTree): shown "as saved", node by node in
// pre-order, indented by depth, with "<" and ">" for a left and a right child, each with
// its height and balance, and a verdict: a balanced tree as the directory keeps its own
// (every balance -1, 0 or +1) or not, and why. Loading inserts the records in file order
// and the directory may rotate on the way, so the shape "after loading" may be another:
// the module loads the records' names and saves them (CLoadedPreorder), and that order is
// the shape shown next (or "the same shape"). A file whose records name one stream twice
// or stand in no search tree's pre-order was not saved by a store: it has no shape as
// saved, and the verdict says why.
//
// With bDot the output is Graphviz text of one of the shapes (`| dot -Tsvg`): one node a
// stream labelled with its name and balance, a node out of balance in red, and an
// invisible stand-in for a missing child so that a lone child keeps its side.
//
// Memory: the records' headers, twice the names for the loaded shape; never the bytes.
// Faults raise CToolError (one line, exit 1).
#ifndef SORVEL_TOOLS_COMMANDS_TREECOMMAND_H
#define SORVEL_TOOLS_COMMANDS_TREECOMMAND_H

#include <ostream>
#include <string>
#include <utility>

#include "tools/analysis/PreorderTree.h"
#include "tools/commands/Command.h"
#include "tools/commands/CommandContext.h"

class CTreeCommand : public OVCommand {
public:
    // The shapes to show.
    enum class EShapes { both, saved, loaded };

    // strModuleOption is --module's value ("" when not given); the module is loaded only
    // for the shape after loading. REQUIRES: out outlives the command.
    CTreeCommand(std::ostream& out, std::string strModuleOption) noexcept
        : m_out(out), m_strModuleOption(std::move(strModuleOption)) {}
    // The module option is read from context when the command runs.
    explicit CTreeCommand(CCommandContext& context) noexcept : m_out(context.GetOut()) {}
    CTreeCommand(const CTreeCommand&) = delete;
    CTreeCommand& operator=(const CTreeCommand&) = delete;

    // Reads the file open at hFile (the caller's, locked), naming it strFile; eShapes
    // both with bDot writes the shape as saved.
    int Run(int hFile, const std::string& strFile, EShapes eShapes, bool bDot);

    // As a command of the program: arguments, locks and run (OVCommand).
    void Declare(CLI::App& command) override;
    CLockedFiles GetFiles() const override;
    int Run(CCommandContext& context, CCommandLocks& locks) override;

private:
    // The shapes of one file, found before anything is written.
    class CShapes;

    CShapes Find(int hFile, const std::string& strFile, EShapes eShapes, bool bDot) const;
    void WriteText(const CShapes& shapes, EShapes eShapes);
    void WriteTree(const CPreorderTree& tree);
    // "5 streams, height 3 (the least for 5 is 3): a balanced tree ..."
    static std::string Verdict(const CPreorderTree& tree);
    void WriteDot(const std::string& strTitle, const CPreorderTree& tree);

    std::ostream& m_out;
    std::string m_strModuleOption;
    std::string m_strFile;  // the arguments, as parsed
    bool m_bDot = false;
    bool m_bSaved = false;
    bool m_bLoaded = false;
};

#endif  // SORVEL_TOOLS_COMMANDS_TREECOMMAND_H
