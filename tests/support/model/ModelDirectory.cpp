/*
 * Carries out insertion, removal, deep copying and pre-order listing for a height-balanced tree
 * whose nodes own their children. Insert and Remove descend through references to the owning
 * links, so a rotation rewires the parent by writing to the link it was handed. On the way back up
 * a 1 or 0 tells the caller whether the height below changed, and the climb adjusts balances and
 * calls Rebalance until it meets a 0. The count is kept beside the tree and is updated after it.
 */
#include "tests/support/model/ModelDirectory.h"

#include <utility>

CModelDirectory::CModelDirectory(const CModelDirectory& other)
    : m_pRoot(Copy(other.GetRoot())), m_nCount(other.m_nCount) {}

CModelDirectory& CModelDirectory::operator=(const CModelDirectory& other) {
    if (this != &other) {
        // The copy is complete before the old tree is released, so an allocation that throws
        // leaves this directory as it was.
        m_pRoot = Copy(other.GetRoot());
        m_nCount = other.m_nCount;
    }
    return *this;
}

CModelDirectory::CModelDirectory(CModelDirectory&& other) noexcept
    : m_pRoot(std::move(other.m_pRoot)), m_nCount(other.m_nCount) {
    other.m_nCount = 0;
}

CModelDirectory& CModelDirectory::operator=(CModelDirectory&& other) noexcept {
    // Without this test a self-move would keep the nodes but end with a count of 0.
    if (this != &other) {
        m_pRoot = std::move(other.m_pRoot);
        m_nCount = other.m_nCount;
        other.m_nCount = 0;
    }
    return *this;
}

CModelDirectory::Link CModelDirectory::Copy(const Node* pNode) {
    if (pNode == nullptr) return nullptr;
    Link pCopy(new Node);
    pCopy->m_strKey = pNode->m_strKey;
    pCopy->m_nBalance = pNode->m_nBalance;
    pCopy->m_pLeft = Copy(pNode->m_pLeft.get());
    pCopy->m_pRight = Copy(pNode->m_pRight.get());
    return pCopy;
}

void CModelDirectory::Insert(const std::string& strKey) {
    Link pNode(new Node);
    pNode->m_strKey = strKey;
    // The node and its key are made before the tree is touched, so a failed allocation changes
    // neither tree nor count.
    InsertAt(m_pRoot, std::move(pNode));
    ++m_nCount;
}

bool CModelDirectory::Remove(const std::string& strKey) {
    bool bRemoved = false;
    RemoveAt(m_pRoot, strKey, bRemoved);
    if (bRemoved) --m_nCount;
    return bRemoved;
}

std::vector<const CModelDirectory::Node*> CModelDirectory::PreOrder() const {
    std::vector<const Node*> nodes;
    PreOrder(nodes);
    return nodes;
}

void CModelDirectory::PreOrder(std::vector<const Node*>& nodes) const {
    nodes.clear();
    nodes.reserve(m_nCount);
    if (m_pRoot) AppendPreOrder(m_pRoot.get(), nodes);
}

// Recursive: an AVL tree's height is below 1.45 log2 of its count, so the depth is small.
void CModelDirectory::AppendPreOrder(const Node* pNode, std::vector<const Node*>& nodes) {
    nodes.push_back(pNode);
    if (pNode->m_pLeft) AppendPreOrder(pNode->m_pLeft.get(), nodes);
    if (pNode->m_pRight) AppendPreOrder(pNode->m_pRight.get(), nodes);
}

// Balances are left for Rebalance to set. The left subtree of pR holds keys between pA and pR, so
// it can hang to the right of pA without disturbing the order.
void CModelDirectory::RotateLeft(Link& link) {
    Link pA = std::move(link);
    Link pR = std::move(pA->m_pRight);
    pA->m_pRight = std::move(pR->m_pLeft);
    pR->m_pLeft = std::move(pA);
    link = std::move(pR);
}

void CModelDirectory::RotateRight(Link& link) {
    Link pA = std::move(link);
    Link pL = std::move(pA->m_pLeft);
    pA->m_pLeft = std::move(pL->m_pRight);
    pL->m_pRight = std::move(pA);
    link = std::move(pL);
}

void CModelDirectory::Rebalance(Link& link) {
    // The raw pointers outlive the rotations, which move ownership without freeing a node; link
    // itself ends up holding a different one.
    Node* pA = link.get();
    if (pA->m_nBalance == 2) {
        Node* pR = pA->m_pRight.get();
        if (pR->m_nBalance == 1) {
            RotateLeft(link);
            pA->m_nBalance = 0;
            pR->m_nBalance = 0;
        } else if (pR->m_nBalance == -1) {
            Node* pG = pR->m_pLeft.get();
            int nG = pG->m_nBalance;
            RotateRight(pA->m_pRight);
            RotateLeft(link);
            // With h the height of pA's left subtree, nG == 1 means pG's subtrees have heights h-1
            // and h. pA takes the first and ends at (h-1)-h = -1; pR takes the second beside its
            // own h and ends at 0.
            pA->m_nBalance = nG == 1 ? -1 : 0;
            pR->m_nBalance = nG == -1 ? 1 : 0;
            pG->m_nBalance = 0;
        } else {
            // Only a removal leaves the heavier child balanced.
            RotateLeft(link);
            // pR's subtrees both had height h+1 against h on pA's left, so pA ends at 1 and pR at
            // (h+1)-(h+2) = -1. The total height is unchanged, and the non-zero balance stops the
            // removal's climb.
            pR->m_nBalance = -1;
            pA->m_nBalance = 1;
        }
    } else if (pA->m_nBalance == -2) {
        Node* pL = pA->m_pLeft.get();
        if (pL->m_nBalance == -1) {
            RotateRight(link);
            pA->m_nBalance = 0;
            pL->m_nBalance = 0;
        } else if (pL->m_nBalance == 1) {
            Node* pG = pL->m_pRight.get();
            int nG = pG->m_nBalance;
            RotateLeft(pA->m_pLeft);
            RotateRight(link);
            pL->m_nBalance = nG == 1 ? -1 : 0;
            pA->m_nBalance = nG == -1 ? 1 : 0;
            pG->m_nBalance = 0;
        } else {
            RotateRight(link);
            pL->m_nBalance = 1;
            pA->m_nBalance = -1;
        }
    }
}

int CModelDirectory::InsertAt(Link& link, Link pNode) {
    if (!link) {
        link = std::move(pNode);
        return 1;
    }
    Node* pN = link.get();
    if (pNode->m_strKey < pN->m_strKey) {
        if (InsertAt(pN->m_pLeft, std::move(pNode)) == 0) return 0;
        pN->m_nBalance -= 1;
    } else {
        if (InsertAt(pN->m_pRight, std::move(pNode)) == 0) return 0;
        pN->m_nBalance += 1;
    }
    Rebalance(link);
    // Balance 0 means the new node filled the shorter side or a rotation restored the old height.
    // Adding a, b, c in turn brings a to 2, the rotation puts b on top at 0, and the climb ends.
    return link->m_nBalance != 0 ? 1 : 0;
}

int CModelDirectory::UnlinkLeftmost(Link& link, Link& pLeftmost) {
    if (!link->m_pLeft) {
        // Ownership goes to pLeftmost first, because the next line takes the right child out of
        // that node to fill the emptied link.
        pLeftmost = std::move(link);
        link = std::move(pLeftmost->m_pRight);
        return 1;
    }
    if (UnlinkLeftmost(link->m_pLeft, pLeftmost) == 0) return 0;
    link->m_nBalance += 1;
    Rebalance(link);
    // At 0 the taller side has lost its extra level; at -1 or 1 the other side still sets the
    // height.
    return link->m_nBalance == 0 ? 1 : 0;
}

int CModelDirectory::RemoveAt(Link& link, const std::string& strKey, bool& bRemoved) {
    if (!link) return 0;
    Node* pN = link.get();
    if (strKey < pN->m_strKey) {
        if (RemoveAt(pN->m_pLeft, strKey, bRemoved) == 0) return 0;
        pN->m_nBalance += 1;
    } else if (pN->m_strKey < strKey) {
        if (RemoveAt(pN->m_pRight, strKey, bRemoved) == 0) return 0;
        pN->m_nBalance -= 1;
    } else {
        bRemoved = true;
        if (!pN->m_pLeft) {
            // The move detaches the child before link frees pN, so the child survives. pN dangles
            // from here on, hence the immediate return.
            link = std::move(pN->m_pRight);
            return 1;
        }
        if (!pN->m_pRight) {
            link = std::move(pN->m_pLeft);
            return 1;
        }
        // The successor's key moves up into this node, which keeps its place.
        Link pSuccessor;
        int nShorter = UnlinkLeftmost(pN->m_pRight, pSuccessor);
        // The key is taken over before the height test, since it must change even when the right
        // subtree kept its height.
        pN->m_strKey = pSuccessor->m_strKey;
        if (nShorter == 0) return 0;
        pN->m_nBalance -= 1;
    }
    Rebalance(link);
    return link->m_nBalance == 0 ? 1 : 0;
}
