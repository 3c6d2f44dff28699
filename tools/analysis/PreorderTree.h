// CPreorderTree: the binary search tree that a pre-order of distinct names fixes.
//
// A store writes its records in the pre-order of its directory (a node, its left subtree,
// its right subtree), and names compare as the directory compares them (CNameOrder). Of a
// sequence of distinct names at most one search tree has it as its pre-order, so a store
// file alone gives the shape of the directory that saved it. Build() finds that tree,
// or says why there is none: a name that comes twice, or a name that comes after the
// right subtree of a node it sorts before had begun. It knows nothing of how the
// directory keeps itself balanced: it rebuilds the one tree the order allows and
// measures it (each node's height and balance, the height of the right subtree minus
// that of the left, as the directory keeps it).
//
// Nodes are the names' indices: node i is names[i], so node 0 is the root and every
// node comes before its children. Building and measuring are loops (a file of sorted
// names is a chain as deep as the file is long). Memory: the names and four numbers a
// node.
#ifndef SORVEL_TOOLS_ANALYSIS_PREORDERTREE_H
#define SORVEL_TOOLS_ANALYSIS_PREORDERTREE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sorvel/String.h"

class CPreorderTree {
public:
    // No child, or no fault.
    static constexpr uint32_t kNone = UINT32_MAX;

    // Why names are no search tree's pre-order.
    enum class EFault { none, sameName, outOfOrder };

    // Makes the tree whose pre-order is names. False when there is none; the tree is then
    // empty and GetFault() says why.
    bool Build(std::vector<CString> names);

    size_t GetCount() const noexcept { return m_names.size(); }
    const CString& GetName(uint32_t i) const { return m_names[i]; }
    uint32_t GetLeft(uint32_t i) const { return m_nodes[i].m_nLeft; }
    uint32_t GetRight(uint32_t i) const { return m_nodes[i].m_nRight; }
    // Levels of the subtree under node i, 1 for a leaf.
    uint32_t GetHeight(uint32_t i) const { return m_nodes[i].m_nHeight; }
    // The height of node i's right subtree minus that of its left.
    int64_t GetBalance(uint32_t i) const;
    // Levels of the whole tree, 0 when it is empty.
    uint32_t GetHeight() const noexcept { return m_names.empty() ? 0 : m_nodes[0].m_nHeight; }
    // Nodes whose balance is not -1, 0 or +1, and the first of them in pre-order.
    size_t GetUnbalancedCount() const noexcept { return m_nUnbalanced; }
    uint32_t GetFirstUnbalanced() const noexcept { return m_nFirstUnbalanced; }
    // Every balance is -1, 0 or +1, as the directory keeps its tree.
    bool IsBalanced() const noexcept { return m_nUnbalanced == 0; }

    // After a failed Build(): the index of the name out of place, and that of the name it
    // repeats (sameName) or sorts before although it follows that node's right subtree
    // (outOfOrder).
    EFault GetFault() const noexcept { return m_eFault; }
    uint32_t GetFaultIndex() const noexcept { return m_nFaultIndex; }
    uint32_t GetFaultOther() const noexcept { return m_nFaultOther; }

    // The least height a binary tree of nCount nodes can have.
    static uint32_t SmallestHeight(uint64_t nCount) noexcept;

private:
    class CNode {
    public:
        uint32_t m_nLeft = kNone;
        uint32_t m_nRight = kNone;
        uint32_t m_nHeight = 1;
    };
    bool Fail(EFault eFault, uint32_t nIndex, uint32_t nOther);
    uint32_t HeightOf(uint32_t i) const { return i == kNone ? 0 : m_nodes[i].m_nHeight; }

    std::vector<CString> m_names;  // in pre-order
    std::vector<CNode> m_nodes;    // one a name
    size_t m_nUnbalanced = 0;
    uint32_t m_nFirstUnbalanced = kNone;
    EFault m_eFault = EFault::none;
    uint32_t m_nFaultIndex = kNone;
    uint32_t m_nFaultOther = kNone;
};

#endif  // SORVEL_TOOLS_ANALYSIS_PREORDERTREE_H
