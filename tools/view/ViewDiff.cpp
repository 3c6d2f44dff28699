/*
 * Pairs the streams of two locked files by walking both name orders side by side, as in a merge,
 * adding one entry at each step. Streams whose names match have their bytes read in pieces through
 * the two CReads, which are needed only while the constructor runs. The entries afterwards refer
 * to places in the two indexes, which the object shares.
 */
#include "tools/view/ViewDiff.h"

#include <algorithm>
#include <cstring>

#include "tools/analysis/NameOrder.h"

namespace {

// Bytes compared at a time, from each file.
constexpr uint32_t kPiece = 64 * 1024;

}  // namespace

CViewDiff::CViewDiff(const CViewFiles::CRead& left, const CViewFiles::CRead& right)
    : m_pLeft(left.m_pIndex),
      m_pRight(right.m_pIndex),
      m_nLeftGeneration(left.m_nGeneration),
      m_nRightGeneration(right.m_nGeneration) {
    const CViewIndex& a = *m_pLeft;
    const CViewIndex& b = *m_pRight;
    // The index's order of names is that of the directory for the names of kept streams,
    // which differ before their first 0 byte.
    const std::vector<uint32_t>& orderA = a.GetOrder(left.GetDescriptor(), CViewIndex::ESort::name);
    const std::vector<uint32_t>& orderB =
        b.GetOrder(right.GetDescriptor(), CViewIndex::ESort::name);
    // With a, c on the left and a, b on the right: a pairs up, b comes before c and is onlyRight,
    // then the right side is used up and c is onlyLeft.
    size_t iA = 0, iB = 0;
    while (iA < orderA.size() || iB < orderB.size()) {
        int nOrder = 0;
        // A side that is used up counts as coming after every name, so the rest of the other side
        // drains into entries of its own.
        if (iA == orderA.size()) {
            nOrder = 1;
        } else if (iB == orderB.size()) {
            nOrder = -1;
        } else {
            nOrder =
                CNameOrder::Compare(a.GetCName(left.GetDescriptor(), a.GetStreams()[orderA[iA]]),
                                    b.GetCName(right.GetDescriptor(), b.GetStreams()[orderB[iB]]));
        }
        if (nOrder < 0) {
            m_entries.push_back({EState::onlyLeft, orderA[iA++], kNone, std::nullopt});
            continue;
        }
        if (nOrder > 0) {
            m_entries.push_back({EState::onlyRight, kNone, orderB[iB++], std::nullopt});
            continue;
        }
        const CViewIndex::CStream& sa = a.GetStreams()[orderA[iA]];
        const CViewIndex::CStream& sb = b.GetStreams()[orderB[iB]];
        CEntry entry{EState::same, orderA[iA++], orderB[iB++], std::nullopt};
        // Only the length both hold is compared. Sizes 10 and 12 with ten equal bytes give no
        // first difference, and the size check below makes the entry different.
        entry.m_nFirstDifference =
            FirstDifference(left, sa, right, sb, std::min(sa.m_nSize, sb.m_nSize));
        if (entry.m_nFirstDifference || sa.m_nVersion != sb.m_nVersion ||
            sa.m_nSize != sb.m_nSize ||
            a.GetName(left.GetDescriptor(), sa) != b.GetName(right.GetDescriptor(), sb))
            entry.m_eState = EState::different;
        m_entries.push_back(entry);
    }
}

std::optional<uint64_t> CViewDiff::FirstDifference(const CViewFiles::CRead& left,
                                                   const CViewIndex::CStream& a,
                                                   const CViewFiles::CRead& right,
                                                   const CViewIndex::CStream& b, uint32_t nCount) {
    // Two streams with no common length get empty buffers, skip the loop and have no difference.
    std::vector<uint8_t> pieceA(std::min(nCount, kPiece));
    std::vector<uint8_t> pieceB(pieceA.size());
    for (uint32_t nDone = 0; nDone < nCount;) {
        uint32_t n = std::min(nCount - nDone, kPiece);
        left.ReadAt(a.m_nDataOffset + nDone, pieceA.data(), n);
        right.ReadAt(b.m_nDataOffset + nDone, pieceB.data(), n);
        if (std::memcmp(pieceA.data(), pieceB.data(), n) != 0) {
            // The scan needs no bound, as memcmp has just found a mismatch within these n bytes.
            uint32_t i = 0;
            while (pieceA[i] == pieceB[i]) ++i;
            // The offset counts from the start of the stream: i = 3 in the second piece gives
            // 65536 + 3 = 65539.
            return uint64_t{nDone} + i;
        }
        nDone += n;
    }
    return std::nullopt;
}
