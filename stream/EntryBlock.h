// CEntryBlock: a block of memory from which a load carves directory entries, freed when
// the last entry in it goes.
//
// A load makes one entry for every record, in a run: carving them one after another
// out of large blocks costs one allocation for dozens of records instead of one or
// two for each, and puts each record's node beside its bytes and beside the record
// before it, as the save walk will read them. An entry in a block knows its distance
// from the block's start (CStreamNode::m_nBlockOffset), so a block needs no table of
// its own: destroying an entry finds its block and drops one reference.
//
// Ownership: a block is owned by the references on it: one per live entry carved from
// it, and one held by its maker (the directory) while it still carves from it. The last
// Release frees it. A block never moves and is never carved again once its maker lets
// go of it, so the room of a removed entry comes back only with the whole block.
//
// Invariants: kHeaderSize <= m_nUsed <= kSize; m_nUsed is a multiple of kAlignment;
// m_nReferences >= 1 while the block lives.
#ifndef SORVEL_STREAM_ENTRYBLOCK_H
#define SORVEL_STREAM_ENTRYBLOCK_H

#include <cstddef>
#include <cstdint>

class CEntryBlock {
public:
    // Bytes of one block, header included: enough for about 80 entries of small
    // streams, so that a load takes one allocation where it took 160, and the room left
    // at a block's end is a few hundredths of it; small enough that a block held by one
    // surviving stream after removals pins 16 KiB, not more (64 KiB blocks loaded no
    // faster).
    static constexpr uint32_t kSize = 16 * 1024;
    // Every carved piece starts at a multiple of this.
    static constexpr uint32_t kAlignment =
        alignof(std::max_align_t) < 8 ? 8 : alignof(std::max_align_t);
    // The largest piece Carve gives.
    static constexpr uint32_t kMaxPiece = kSize / 8;

    // A new block with one reference, its maker's; null when it cannot be had.
    static CEntryBlock* Make() noexcept;

    CEntryBlock(const CEntryBlock&) = delete;
    CEntryBlock& operator=(const CEntryBlock&) = delete;

    // nBytes (at most kMaxPiece) from the room left, with one more reference for them,
    // and their distance from the block's start in *pnOffset (never 0); null when the
    // room left is smaller.
    void* Carve(uint32_t nBytes, uint32_t* pnOffset) noexcept;
    // Drops one reference; the last frees the block.
    void Release() noexcept;
    // The block that holds the piece at p, which Carve gave with the offset nOffset.
    static CEntryBlock* Of(void* p, uint32_t nOffset) noexcept {
        return reinterpret_cast<CEntryBlock*>(static_cast<unsigned char*>(p) - nOffset);
    }

private:
    CEntryBlock() noexcept : m_nReferences(1), m_nUsed(kHeaderSize) {}
    ~CEntryBlock() = default;

    static constexpr uint32_t kHeaderSize =
        (static_cast<uint32_t>(sizeof(uint32_t) * 2) + kAlignment - 1) / kAlignment * kAlignment;

    uint32_t m_nReferences;  // live entries carved from the block, plus one while carving
    uint32_t m_nUsed;        // bytes from the block's start that are header or carved
};

#endif  // SORVEL_STREAM_ENTRYBLOCK_H
