#include "tools/analysis/PreorderTree.h"

#include <utility>

#include "tools/analysis/NameOrder.h"

bool CPreorderTree::Fail(EFault eFault, uint32_t nIndex, uint32_t nOther) {
    m_names.clear();
    m_nodes.clear();
    m_nUnbalanced = 0;
    m_nFirstUnbalanced = kNone;
    m_eFault = eFault;
    m_nFaultIndex = nIndex;
    m_nFaultOther = nOther;
    return false;
}

bool CPreorderTree::Build(std::vector<CString> names) {
    m_names = std::move(names);
    m_nodes.assign(m_names.size(), CNode());
    m_eFault = EFault::none;
    m_nFaultIndex = m_nFaultOther = kNone;
    // The nodes whose right child has not come yet, each smaller than the one below it;
    // and the node whose right subtree the next name is in, below which it cannot sort.
    std::vector<uint32_t> open;
    uint32_t nFloor = kNone;
    const uint32_t nCount = static_cast<uint32_t>(m_names.size());
    for (uint32_t i = 0; i < nCount; ++i) {
        const CString& strName = m_names[i];
        if (nFloor != kNone) {
            int nCmp = CNameOrder::Compare(strName, m_names[nFloor]);
            if (nCmp == 0) return Fail(EFault::sameName, i, nFloor);
            if (nCmp < 0) return Fail(EFault::outOfOrder, i, nFloor);
        }
        if (!open.empty()) {
            int nCmp = CNameOrder::Compare(strName, m_names[open.back()]);
            if (nCmp == 0) return Fail(EFault::sameName, i, open.back());
            if (nCmp < 0) {
                m_nodes[open.back()].m_nLeft = i;
            } else {
                uint32_t nParent = kNone;
                while (!open.empty()) {
                    int nTop = CNameOrder::Compare(m_names[open.back()], strName);
                    if (nTop == 0) return Fail(EFault::sameName, i, open.back());
                    if (nTop > 0) break;
                    nParent = open.back();
                    open.pop_back();
                }
                m_nodes[nParent].m_nRight = i;
                nFloor = nParent;
            }
        }
        open.push_back(i);
    }
    // Children come after their parents, so a backward pass sees every subtree measured.
    m_nUnbalanced = 0;
    m_nFirstUnbalanced = kNone;
    for (uint32_t i = nCount; i-- > 0;) {
        CNode& node = m_nodes[i];
        uint32_t nLeft = HeightOf(node.m_nLeft), nRight = HeightOf(node.m_nRight);
        node.m_nHeight = 1 + (nLeft > nRight ? nLeft : nRight);
        int64_t nBalance = GetBalance(i);
        if (nBalance < -1 || nBalance > 1) {
            ++m_nUnbalanced;
            m_nFirstUnbalanced = i;
        }
    }
    return true;
}

int64_t CPreorderTree::GetBalance(uint32_t i) const {
    return static_cast<int64_t>(HeightOf(m_nodes[i].m_nRight)) -
           static_cast<int64_t>(HeightOf(m_nodes[i].m_nLeft));
}

uint32_t CPreorderTree::SmallestHeight(uint64_t nCount) noexcept {
    // A tree of height h holds at most 2^h - 1 nodes.
    uint32_t nHeight = 0;
    while (nCount != 0) {
        ++nHeight;
        nCount >>= 1;
    }
    return nHeight;
}
