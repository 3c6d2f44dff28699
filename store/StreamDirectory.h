// CStreamDirectory: the operations on a store's stream directory, an AVL tree of
// CStreamNode entries keyed by stream name.
//
// Names compare as NUL-terminated texts of unsigned bytes, a proper prefix first (the
// order of strcmp). The exact shape that each sequence of insertions and removals gives
// the tree is part of the contract: a store writes its streams in the tree's pre-order,
// so every rule that decides a shape below is fixed (an equal key goes right, the
// rebalancing cases, a removed node with two children takes its in-order successor's
// key and stream).
//
// The operations work on links: a reference to the pointer that holds a subtree (the
// store's root, or a node's child field), so an operation that changes which node heads
// a subtree writes the new head back in place.
//
// Invariants between operations: search order; every balance equals the true height
// difference and lies in -1..+1; no two keys compare equal (callers ensure it: they look
// a name up before they insert it); each node's key equals its stream's name; streams
// never move, so a pointer to one stays valid until that stream is removed.
//
// Nothing fails, and only MakeNode allocates; callers make the streams.
// Insertion, removal and freeing recurse to the depth of the tree; lookup, counting of
// right chains and the walk are loops.
#ifndef SORVEL_STORE_STREAMDIRECTORY_H
#define SORVEL_STORE_STREAMDIRECTORY_H

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "store/StreamNode.h"

class CNamedStream;

class CStreamDirectory {
public:
    CStreamDirectory() = delete;

    // A fresh node for pStream, keyed by a copy of its name, or null when the node
    // cannot be allocated. A long name that cannot be copied raises std::bad_alloc.
    static CStreamNode* MakeNode(CNamedStream* pStream);

    // The stream whose key equals pszName, or null.
    static CNamedStream* FindNode(const CStreamNode* pRoot, const char* pszName) noexcept;
    // Links in pNode, a fresh node with no children and balance 0, and rebalances.
    // 1 when the subtree held by the link grew in height, else 0.
    static int InsertNode(CStreamNode*& link, CStreamNode* pNode) noexcept;
    // Removes the node keyed pszName, destroying its stream, and rebalances. Sets
    // bRemoved to 1 when a node was removed and leaves it alone otherwise. 1 when the
    // subtree held by the link got shorter, else 0.
    static int RemoveNode(CStreamNode*& link, const char* pszName, int& bRemoved) noexcept;
    // Destroys every stream and node of the subtree, each subtree before its head and a
    // node's stream before the node; then the link holds null.
    static void FreeTree(CStreamNode*& link) noexcept;
    // Adds the number of nodes of the subtree to nCount.
    static void CountNodes(const CStreamNode* pNode, int32_t& nCount) noexcept;

    // Hands each node to visit(CStreamNode*) once, in pre-order: a node, then its left
    // subtree, then its right subtree. REQUIRES: visit does not change the directory.
    template <typename Visitor>
    static void WalkPreOrder(CStreamNode* pRoot, Visitor&& visit);

    // Internal steps, public for the tests that pin the shapes.
    static void RotateLeft(CStreamNode*& link) noexcept;
    static void RotateRight(CStreamNode*& link) noexcept;
    // Restores the balance of the node held by the link after it changed by one.
    static void Rebalance(CStreamNode*& link) noexcept;

    // An AVL tree of 2^32 nodes is less than 47 levels deep.
    static constexpr int kMaxDepth = 64;

private:
    // InsertNode and RemoveNode with the probe's length (strlen) measured once.
    static int InsertKeyed(CStreamNode*& link, CStreamNode* pNode, const char* pszKey,
                           size_t nKey) noexcept;
    static int RemoveNamed(CStreamNode*& link, const char* pszName, size_t nName,
                           int& bRemoved) noexcept;
    // Unlinks the leftmost node of the subtree into pLeftmost; 1 when the subtree got
    // shorter.
    static int RemoveLeftmost(CStreamNode*& link, CStreamNode*& pLeftmost) noexcept;
    static void DestroyNode(CStreamNode* pNode) noexcept;
    static void DestroyStream(CNamedStream* pStream) noexcept;
};

template <typename Visitor>
void CStreamDirectory::WalkPreOrder(CStreamNode* pRoot, Visitor&& visit) {
    if (pRoot == nullptr) return;
    // The ancestors of the current node, and per level a flag of which subtrees have
    // been entered: bit 1 the left, bit 2 the right.
    CStreamNode* apAncestors[kMaxDepth];
    int anFlags[kMaxDepth + 1];
    int nAncestors = 0;
    int nFlags = 0;
    CStreamNode* pCurrent = pRoot;
    anFlags[nFlags++] = 0;
    for (;;) {
        visit(pCurrent);
        for (;;) {
            int f = anFlags[--nFlags];
            CStreamNode* pNext = nullptr;
            if (pCurrent->m_pLeft != nullptr && (f & 1) == 0) {
                anFlags[nFlags++] = f | 1;
                pNext = pCurrent->m_pLeft;
            } else if (pCurrent->m_pRight != nullptr && (f & 2) == 0) {
                anFlags[nFlags++] = f | 2;
                pNext = pCurrent->m_pRight;
            }
            if (pNext != nullptr) {
                assert(nAncestors < kMaxDepth);
                apAncestors[nAncestors++] = pCurrent;
                pCurrent = pNext;
                anFlags[nFlags++] = 0;
                break;
            }
            if (pCurrent == pRoot) return;
            pCurrent = apAncestors[--nAncestors];
        }
    }
}

#endif  // SORVEL_STORE_STREAMDIRECTORY_H
