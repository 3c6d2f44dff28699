/*
 * Works out up to two search trees for one store file, the one that its record order implies and
 * the one that the module's loading yields, and writes them as indented text or one of them as a
 * Graphviz graph. The Run that takes a context passes the parsed arguments to the other Run, which
 * calls Find and then a writer. Find does all the reading and building, so a fault there is raised
 * before any output. Nodes are known by their index in pre-order, where a parent precedes its
 * children; WriteTree relies on that order.
 */
#include "tools/commands/TreeCommand.h"

#include <vector>

#include "host/ModuleLoader.h"
#include "sorvel/Utf8Text.h"
#include "tools/analysis/KeptRecords.h"
#include "tools/analysis/LoadedPreorder.h"
#include "tools/analysis/StoreFileReader.h"
#include "tools/commands/CommandLocks.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"

namespace {

// Lines are indented by depth up to this many levels; deeper ones say their depth, so that
// a file of sorted names (a chain as deep as it is long) prints in lines of bounded length.
constexpr uint32_t kMaxIndent = 32;

// Gives positive numbers a plus sign: 2 becomes "+2", while 0 and -1 stay "0" and "-1".
std::string Signed(int64_t n) {
    return n > 0 ? "+" + std::to_string(n) : std::to_string(n);
}

std::string Plural(uint64_t n, const char* pszOne, const char* pszMany) {
    return std::to_string(n) + " " + (n == 1 ? pszOne : pszMany);
}

// A name as a Graphviz label shows it: quoted and escaped as the program shows names, then
// in DOT's string form, and in valid UTF-8 (dot refuses anything else), other bytes as \xHH.
std::string DotLabel(const CString& strName) {
    std::string strQuoted = CTextForm::Quoted(strName);
    const auto* pb = reinterpret_cast<const unsigned char*>(strQuoted.data());
    std::string str;
    for (size_t i = 0; i < strQuoted.size();) {
        size_t n = CUtf8Text::SequenceLength(pb + i, strQuoted.size() - i);
        // A length of 0 marks a byte that begins no valid sequence. It is written as two
        // backslashes, an x and two hex digits, which dot shows with one backslash: a lone byte
        // 0x93 appears as \x93. Only that byte is passed over, so the next one is tried as a fresh
        // start.
        if (n == 0) {
            str += "\\\\x";
            str += CTextForm::kHexDigits[pb[i] >> 4];
            str += CTextForm::kHexDigits[pb[i] & 0xF];
            ++i;
            continue;
        }
        // Testing the first byte is enough, since in UTF-8 a sequence of several bytes contains no
        // ASCII byte and so neither a backslash nor a quote.
        if (pb[i] == '\\' || pb[i] == '"') str += '\\';
        str.append(strQuoted, i, n);
        i += n;
    }
    return str;
}

std::string DotString(const std::string& strText) {
    std::string str = "\"";
    for (char ch : strText) {
        if (ch == '\\' || ch == '"') str += '\\';
        // Control characters, a newline among them, become spaces, which keeps the title on one
        // line. The cast matters where char is signed: without it bytes from 0x80 up would be
        // negative and turn into spaces too.
        str += static_cast<unsigned char>(ch) < 0x20 ? ' ' : ch;
    }
    return str + "\"";
}

}  // namespace

// The shape as saved, or why the file has none; the shape after loading, when it was
// asked for (an empty tree otherwise).
class CTreeCommand::CShapes {
public:
    CPreorderTree m_saved;
    std::string m_strNoShape;  // why the file fixes no shape as saved, "" when it does
    CPreorderTree m_loaded;
};

CTreeCommand::CShapes CTreeCommand::Find(int hFile, const std::string& strFile, EShapes eShapes,
                                         bool bDot) const {
    CStoreFileReader reader(hFile, strFile);
    std::vector<CRecordHeader> records;
    CKeptRecords kept(&reader);
    reader.Scan([&](const CRecordHeader& header) {
        kept.Add(header);
        records.push_back(header);
        return true;
    });
    kept.Finish();

    CShapes shapes;
    if (eShapes != EShapes::loaded) {
        // Duplicates are ruled out first, so Build gets distinct names only and a fault it finds
        // is one of order alone.
        if (!kept.GetDuplicates().empty()) {
            shapes.m_strNoShape = kept.Describe(kept.GetDuplicates().front()) +
                                  ", and a directory holds each stream once";
        } else {
            std::vector<CString> names;
            names.reserve(records.size());
            // Names are copied because the headers are needed again, for the message below and for
            // the loaded shape. They keep the order of the records, so an index from the tree also
            // fits records.
            for (const CRecordHeader& header : records) names.push_back(header.m_strName);
            if (!shapes.m_saved.Build(std::move(names))) {
                const CRecordHeader& out = records[shapes.m_saved.GetFaultIndex()];
                const CRecordHeader& other = records[shapes.m_saved.GetFaultOther()];
                // For names in the order M, T, C, the third record sorts before M, yet T has
                // already opened M's right subtree, so C can no longer be placed on the left.
                // Indexes count from 0 and the message from 1.
                shapes.m_strNoShape =
                    "record " + std::to_string(out.m_nIndex + 1) + " (" +
                    CTextForm::Quoted(out.m_strName) + ") sorts before record " +
                    std::to_string(other.m_nIndex + 1) + " (" + CTextForm::Quoted(other.m_strName) +
                    ") but follows the records of its right subtree, so the records "
                    "stand in no search tree's pre-order";
            }
        }
    }
    // The module is looked for only when its shape will be shown. Graphviz output without --loaded
    // draws the saved shape alone, so it works without a module.
    if (eShapes == EShapes::loaded || (eShapes == EShapes::both && !bDot)) {
        CModuleLoader loader(CModuleLoader::FindModule(m_strModuleOption));
        // A store's own order is a search tree's pre-order of distinct names.
        if (!shapes.m_loaded.Build(CLoadedPreorder::Of(loader, records)))
            throw CToolError(strFile, "the module saved its streams in no search tree's order");
    }
    return shapes;
}

int CTreeCommand::Run(int hFile, const std::string& strFile, EShapes eShapes, bool bDot) {
    const CShapes shapes = Find(hFile, strFile, eShapes, bDot);
    if (!bDot) {
        WriteText(shapes, eShapes);
    } else if (eShapes == EShapes::loaded) {
        WriteDot(strFile + " after loading", shapes.m_loaded);
    } else if (!shapes.m_strNoShape.empty()) {
        // Text output can state that there is no shape and go on to the loaded one, but a graph
        // has nothing to draw, so here it is an error.
        throw CToolError(strFile, "no shape as saved: " + shapes.m_strNoShape +
                                      " (--loaded gives the shape after loading)");
    } else {
        WriteDot(strFile + " as saved", shapes.m_saved);
    }
    return 0;
}

void CTreeCommand::WriteText(const CShapes& shapes, EShapes eShapes) {
    const CPreorderTree& saved = shapes.m_saved;
    const CPreorderTree& loaded = shapes.m_loaded;
    if (eShapes != EShapes::loaded) {
        if (!shapes.m_strNoShape.empty()) {
            m_out << "as saved: no shape: " << shapes.m_strNoShape << '\n';
        } else {
            if (saved.GetCount() != 0) m_out << "as saved:\n";
            WriteTree(saved);
            m_out << "as saved: " << Verdict(saved) << '\n';
        }
    }
    if (eShapes != EShapes::saved) {
        // Distinct names in pre-order fix a search tree completely, so equal lists of names mean
        // equal shapes and no links need comparing. The counts are compared first, which keeps the
        // index in range for both trees. Without a saved shape the loaded one is written in full.
        bool bSame = eShapes == EShapes::both && shapes.m_strNoShape.empty() &&
                     saved.GetCount() == loaded.GetCount();
        for (uint32_t i = 0; bSame && i < saved.GetCount(); ++i)
            bSame = saved.GetName(i) == loaded.GetName(i);
        if (bSame) {
            m_out << "after loading: the same shape\n";
        } else {
            if (loaded.GetCount() != 0) m_out << "after loading:\n";
            WriteTree(loaded);
            m_out << "after loading: " << Verdict(loaded) << '\n';
        }
    }
}

void CTreeCommand::WriteTree(const CPreorderTree& tree) {
    const uint32_t nCount = static_cast<uint32_t>(tree.GetCount());
    // Each node hands its depth and side down to its children, whose indexes are higher, so one
    // forward pass does without recursion however deep the tree is. Only the root keeps the side
    // '\0' and gets no mark.
    std::vector<uint32_t> depths(nCount, 0);
    std::vector<char> sides(nCount, '\0');
    std::string strLine;
    for (uint32_t i = 0; i < nCount; ++i) {
        uint32_t nDepth = depths[i];
        // Two spaces a level: depth 3 gives 6 spaces, while depth 40 gives 64 spaces and then
        // "(depth 40) ".
        strLine.assign(2 * static_cast<size_t>(nDepth < kMaxIndent ? nDepth : kMaxIndent), ' ');
        if (nDepth > kMaxIndent) strLine += "(depth " + std::to_string(nDepth) + ") ";
        if (sides[i] != '\0') {
            strLine += sides[i];
            strLine += ' ';
        }
        strLine += CTextForm::Quoted(tree.GetName(i));
        strLine += "  height " + std::to_string(tree.GetHeight(i)) + "  balance " +
                   Signed(tree.GetBalance(i));
        m_out << strLine << '\n';
        for (uint32_t nChild : {tree.GetLeft(i), tree.GetRight(i)}) {
            if (nChild == CPreorderTree::kNone) continue;
            depths[nChild] = nDepth + 1;
            sides[nChild] = nChild == tree.GetLeft(i) ? '<' : '>';
        }
    }
}

std::string CTreeCommand::Verdict(const CPreorderTree& tree) {
    const size_t nCount = tree.GetCount();
    // The empty tree returns here, so the code below has at least one stream to describe. The
    // first unbalanced node is asked for only once the tree is known to have one.
    if (nCount == 0) return "no streams, an empty tree";
    std::string str = Plural(nCount, "stream", "streams") + ", height " +
                      std::to_string(tree.GetHeight()) + " (the least for " +
                      std::to_string(nCount) + " is " +
                      std::to_string(CPreorderTree::SmallestHeight(nCount)) + "): ";
    if (tree.IsBalanced()) return str + "a balanced tree: every balance is -1, 0 or +1";
    uint32_t nFirst = tree.GetFirstUnbalanced();
    return str + "not a balanced tree: " + std::to_string(tree.GetUnbalancedCount()) + " of " +
           std::to_string(nCount) + " have a balance beyond -1..+1, the first " +
           CTextForm::Quoted(tree.GetName(nFirst)) + " with " + Signed(tree.GetBalance(nFirst));
}

void CTreeCommand::WriteDot(const std::string& strTitle, const CPreorderTree& tree) {
    // With ordering=out dot places children in the order of their edges, which is why the loop
    // below writes the left side before the right.
    m_out << "digraph sorvel {\n"
          << "  graph [label=" << DotString(strTitle) << ", labelloc=t, ordering=out];\n"
          << "  node [shape=box, fontname=\"monospace\"];\n";
    const uint32_t nCount = static_cast<uint32_t>(tree.GetCount());
    for (uint32_t i = 0; i < nCount; ++i) {
        int64_t nBalance = tree.GetBalance(i);
        // Nodes are called n0, n1 and so on by index, and stream names appear only inside labels,
        // so a name with odd characters cannot break the graph's syntax.
        m_out << "  n" << i << " [label=\"" << DotLabel(tree.GetName(i)) << "\\nbalance "
              << Signed(nBalance) << "\"" << (nBalance < -1 || nBalance > 1 ? ", color=red" : "")
              << "];\n";
        uint32_t nLeft = tree.GetLeft(i), nRight = tree.GetRight(i);
        if (nLeft == CPreorderTree::kNone && nRight == CPreorderTree::kNone) continue;
        for (int nSide = 0; nSide < 2; ++nSide) {
            uint32_t nChild = nSide == 0 ? nLeft : nRight;
            if (nChild != CPreorderTree::kNone) {
                m_out << "  n" << i << " -> n" << nChild << ";\n";
            } else {
                // A stand-in keeps a lone child on its own side.
                m_out << "  n" << i << (nSide == 0 ? "l" : "r") << " [label=\"\", style=invis];\n"
                      << "  n" << i << " -> n" << i << (nSide == 0 ? "l" : "r")
                      << " [style=invis];\n";
            }
        }
    }
    m_out << "}\n";
}

void CTreeCommand::Declare(CLI::App& command) {
    command.description("Show the directory's tree as the file was saved and as loading makes it");
    command.add_option("FILE", m_strFile, "The store file")->required();
    command.add_flag("--dot", m_bDot,
                     "Write Graphviz text of one shape (as saved unless --loaded)");
    CLI::Option* pSaved =
        command.add_flag("--saved", m_bSaved, "Only the shape as saved (no module needed)");
    command.add_flag("--loaded", m_bLoaded, "Only the shape after loading")->excludes(pSaved);
}

CLockedFiles CTreeCommand::GetFiles() const {
    CLockedFiles files;
    files.m_targets = {m_strFile};
    return files;
}

int CTreeCommand::Run(CCommandContext& context, CCommandLocks& locks) {
    // Must be set before the call below, since Find looks the module up by this member and the
    // constructor used with a context leaves it empty.
    m_strModuleOption = context.m_strModuleOption;
    const EShapes eShapes = m_bSaved ? EShapes::saved : m_bLoaded ? EShapes::loaded : EShapes::both;
    return Run(locks.GetTarget()->GetDescriptor(), m_strFile, eShapes, m_bDot);
}
