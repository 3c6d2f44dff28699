// CViewDiff: two store files stream by stream, as `sorvel diff` sees them: in name order,
// names matched as the directory compares them (up to their first 0 byte); a stream only
// in one file, or in both and the same or different (its name's bytes, version, size or
// bytes), with the first byte at which the bytes both hold differ.
//
// Made once for a pair of generations, while both files are locked; the bytes are read in
// pieces from the files (never a stream whole). Immutable once made; it keeps the two
// indexes it points into.
#ifndef SORVEL_TOOLS_VIEW_VIEWDIFF_H
#define SORVEL_TOOLS_VIEW_VIEWDIFF_H

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tools/view/ViewFiles.h"
#include "tools/view/ViewIndex.h"

class CViewDiff {
public:
    enum class EState { same, different, onlyLeft, onlyRight };
    static constexpr uint32_t kNone = UINT32_MAX;

    // One stream name of either file.
    class CEntry {
    public:
        EState m_eState;
        uint32_t m_nLeft;   // its place in the left index's streams, or kNone
        uint32_t m_nRight;  // likewise
        std::optional<uint64_t> m_nFirstDifference;
    };

    CViewDiff(const CViewFiles::CRead& left, const CViewFiles::CRead& right);
    CViewDiff(const CViewDiff&) = delete;
    CViewDiff& operator=(const CViewDiff&) = delete;

    const std::vector<CEntry>& GetEntries() const noexcept { return m_entries; }
    const CViewIndex& GetLeft() const noexcept { return *m_pLeft; }
    const CViewIndex& GetRight() const noexcept { return *m_pRight; }
    uint64_t GetLeftGeneration() const noexcept { return m_nLeftGeneration; }
    uint64_t GetRightGeneration() const noexcept { return m_nRightGeneration; }

private:
    // The first offset below nCount at which the two streams' bytes differ.
    static std::optional<uint64_t> FirstDifference(const CViewFiles::CRead& left,
                                                   const CViewIndex::CStream& a,
                                                   const CViewFiles::CRead& right,
                                                   const CViewIndex::CStream& b, uint32_t nCount);

    std::shared_ptr<const CViewIndex> m_pLeft;
    std::shared_ptr<const CViewIndex> m_pRight;
    uint64_t m_nLeftGeneration;
    uint64_t m_nRightGeneration;
    std::vector<CEntry> m_entries;  // in name order
};

#endif  // SORVEL_TOOLS_VIEW_VIEWDIFF_H
