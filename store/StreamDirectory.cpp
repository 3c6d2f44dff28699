/*
 * Keeps a height-balanced search tree of named streams, working on references to the pointers that
 * hold subtrees. Insertion and removal recurse down by key; on the way back each level adjusts its
 * balance, calls Rebalance and tells its caller whether the subtree's height changed, so
 * adjustment stops at the first level whose height stays the same. Rebalance picks single or
 * double rotations and sets the balances, which the rotations leave alone. Removing an entry also
 * destroys its stream.
 */
#include "store/StreamDirectory.h"

#include <cstring>
#include <new>

#include "store/NamedStream.h"

namespace {

int CompareKeys(const char* pszProbe, const CStreamNode* pNode) noexcept {
    return std::strcmp(pszProbe, pNode->m_strKey.GetString());
}

}  // namespace

// Reads the stream's name, so pStream must not be null. On a null result the stream is untouched
// and still the caller's to free.
CStreamNode* CStreamDirectory::MakeNode(CNamedStream* pStream) {
    return new (std::nothrow) CStreamNode(pStream->m_strName, pStream);
}

CNamedStream* CStreamDirectory::FindNode(const CStreamNode* pRoot, const char* pszName) noexcept {
    const CStreamNode* pNode = pRoot;
    while (pNode != nullptr) {
        int nCmp = CompareKeys(pszName, pNode);
        if (nCmp == 0) return pNode->m_pStream;
        pNode = nCmp < 0 ? pNode->m_pLeft : pNode->m_pRight;
    }
    return nullptr;
}

// Needs a right child. Search order holds because the keys of pR's left subtree lie between pA and
// pR, so they can hang to the right of pA.
void CStreamDirectory::RotateLeft(CStreamNode*& link) noexcept {
    CStreamNode* pA = link;
    CStreamNode* pR = pA->m_pRight;
    pA->m_pRight = pR->m_pLeft;
    pR->m_pLeft = pA;
    link = pR;
}

void CStreamDirectory::RotateRight(CStreamNode*& link) noexcept {
    CStreamNode* pA = link;
    CStreamNode* pL = pA->m_pLeft;
    pA->m_pLeft = pL->m_pRight;
    pL->m_pRight = pA;
    link = pL;
}

void CStreamDirectory::Rebalance(CStreamNode*& link) noexcept {
    CStreamNode* pA = link;
    if (pA->m_nBalance == 2) {
        CStreamNode* pR = pA->m_pRight;
        if (pR->m_nBalance == 1) {
            RotateLeft(link);
            pR->m_nBalance = 0;
            pA->m_nBalance = 0;
        } else if (pR->m_nBalance == -1) {
            CStreamNode* pG = pR->m_pLeft;
            // Read before pG's balance is cleared below, since it decides how pG's two subtrees
            // leave pA and pR balanced.
            int8_t nG = pG->m_nBalance;
            RotateRight(pA->m_pRight);
            RotateLeft(link);
            pG->m_nBalance = 0;
            // pA takes pG's left subtree and pR its right one. With nG 1 and a left subtree of pA
            // of height 1, pG's subtrees have heights 0 and 1: pA ends at 0 - 1 = -1 and pR at 1 -
            // 1 = 0.
            pA->m_nBalance = nG == 1 ? -1 : 0;
            pR->m_nBalance = nG == -1 ? 1 : 0;
        } else {  // only a removal leaves the heavier child balanced
            // The subtree keeps its height here, and the nonzero balance left at the link tells
            // RemoveNode and RemoveLeftmost to stop.
            RotateLeft(link);
            pR->m_nBalance = -1;
            pA->m_nBalance = 1;
        }
    } else if (pA->m_nBalance == -2) {
        CStreamNode* pL = pA->m_pLeft;
        if (pL->m_nBalance == -1) {
            RotateRight(link);
            pL->m_nBalance = 0;
            pA->m_nBalance = 0;
        } else if (pL->m_nBalance == 1) {
            CStreamNode* pG = pL->m_pRight;
            int8_t nG = pG->m_nBalance;
            RotateLeft(pA->m_pLeft);
            RotateRight(link);
            pG->m_nBalance = 0;
            pL->m_nBalance = nG == 1 ? -1 : 0;
            pA->m_nBalance = nG == -1 ? 1 : 0;
        } else {
            RotateRight(link);
            pL->m_nBalance = 1;
            pA->m_nBalance = -1;
        }
    }
}

int CStreamDirectory::InsertNode(CStreamNode*& link, CStreamNode* pNode) noexcept {
    if (link == nullptr) {
        link = pNode;
        return 1;
    }
    CStreamNode* pN = link;
    if (CompareKeys(pNode->m_strKey.GetString(), pN) < 0) {
        if (InsertNode(pN->m_pLeft, pNode) == 0) return 0;
        --pN->m_nBalance;
    } else {
        if (InsertNode(pN->m_pRight, pNode) == 0) return 0;
        ++pN->m_nBalance;
    }
    Rebalance(link);
    // A balance of 0 means the new node filled the shorter side or a rotation absorbed the growth,
    // so the levels above need no change.
    return link->m_nBalance != 0 ? 1 : 0;
}

int CStreamDirectory::RemoveLeftmost(CStreamNode*& link, CStreamNode*& pLeftmost) noexcept {
    CStreamNode* pP = link;
    if (pP->m_pLeft == nullptr) {
        pLeftmost = pP;
        // The leftmost node's right subtree, possibly empty, takes its place.
        link = pP->m_pRight;
        return 1;
    }
    if (RemoveLeftmost(pP->m_pLeft, pLeftmost) == 0) return 0;
    ++pP->m_nBalance;
    Rebalance(link);
    return link->m_nBalance == 0 ? 1 : 0;
}

int CStreamDirectory::RemoveNode(CStreamNode*& link, const char* pszName, int& bRemoved) noexcept {
    CStreamNode* pN = link;
    if (pN == nullptr) return 0;
    int nCmp = CompareKeys(pszName, pN);
    if (nCmp < 0) {
        if (RemoveNode(pN->m_pLeft, pszName, bRemoved) == 0) return 0;
        ++pN->m_nBalance;
    } else if (nCmp > 0) {
        if (RemoveNode(pN->m_pRight, pszName, bRemoved) == 0) return 0;
        --pN->m_nBalance;
    } else {
        bRemoved = 1;
        // No level reads pszName after this point, so it may point into the name of the stream
        // being destroyed.
        DestroyStream(pN->m_pStream);
        pN->m_pStream = nullptr;
        if (pN->m_pLeft == nullptr || pN->m_pRight == nullptr) {
            link = pN->m_pLeft == nullptr ? pN->m_pRight : pN->m_pLeft;
            DestroyNode(pN);
            return 1;
        }
        // Two children: the in-order successor's key and stream move up into N, which
        // keeps its place; the successor's node goes.
        CStreamNode* pS = nullptr;
        int bShorter = RemoveLeftmost(pN->m_pRight, pS);
        pN->m_strKey = std::move(pS->m_strKey);
        pN->m_pStream = pS->m_pStream;
        DestroyNode(pS);
        if (bShorter == 0) return 0;
        --pN->m_nBalance;
    }
    Rebalance(link);
    // The reverse of insertion: 0 means the taller side shrank, so the subtree lost a level; 1 or
    // -1 means its height is unchanged.
    return link->m_nBalance == 0 ? 1 : 0;
}

void CStreamDirectory::FreeTree(CStreamNode*& link) noexcept {
    CStreamNode* pN = link;
    if (pN == nullptr) return;
    if (pN->m_pLeft != nullptr) FreeTree(pN->m_pLeft);
    if (pN->m_pRight != nullptr) FreeTree(pN->m_pRight);
    if (pN->m_pStream != nullptr) DestroyStream(pN->m_pStream);
    DestroyNode(pN);
    link = nullptr;
}

void CStreamDirectory::CountNodes(const CStreamNode* pNode, int32_t& nCount) noexcept {
    // Recurses into left children only; the chain of right children is a loop.
    for (; pNode != nullptr; pNode = pNode->m_pRight) {
        ++nCount;
        CountNodes(pNode->m_pLeft, nCount);
    }
}

void CStreamDirectory::DestroyNode(CStreamNode* pNode) noexcept { delete pNode; }

void CStreamDirectory::DestroyStream(CNamedStream* pStream) noexcept { delete pStream; }
