// CNameIndex: a hash table from a stream's name to its directory node, beside the tree.
//
// The tree decides order and shape; the index only answers "which node has this name"
// in one probe, so that a lookup touches a few cache lines instead of a node per level.
// Names match as the directory compares them: the text up to the first 0 byte.
//
// Open addressing with linear probing over a power-of-two table of slots. Each slot is a
// node pointer and a 32-bit tag kept in an array of its own (0: empty; else the low half
// of the name's hash with the top bit set), so a probe reads a node only when the tag
// agrees, and growing and removing, which place nodes by their tags' low bits, read the
// table alone. Removal shifts the rest of the probe run back, so the table holds no
// tombstones and a removal never allocates.
//
// Ownership: the index owns its table and points at nodes the directory owns; it never
// makes or destroys a node.
//
// Invariants between operations: every indexed node sits in the probe run that starts at
// its home slot (tag & mask) with no empty slot between; no two indexed nodes have
// the same name; m_nCount slots are full and at least one is empty whenever there is a
// table. Only Reserve allocates: the directory calls it before it changes the tree, so
// a table that cannot grow fails the operation before anything else changes.
#ifndef SORVEL_STREAM_NAMEINDEX_H
#define SORVEL_STREAM_NAMEINDEX_H

#include <cstddef>
#include <cstdint>

#include "stream/StreamNode.h"

class CNameIndex {
public:
    CNameIndex() noexcept : m_ppSlots(nullptr), m_pnTags(nullptr), m_nMask(0), m_nCount(0) {}
    ~CNameIndex() { Clear(); }

    CNameIndex(const CNameIndex&) = delete;
    CNameIndex& operator=(const CNameIndex&) = delete;

    // The hash of the nName bytes at pch, made for short keys: words are read whole
    // (overlapping at the end) and mixed by 64 x 64 -> 128-bit multiplications. It is
    // never saved, so it may differ between machines.
    static uint64_t Hash(const char* pch, size_t nName) noexcept;

    // The node whose name is the text pszName (nName its strlen, nHash its Hash), or null.
    CStreamNode* Find(const char* pszName, size_t nName, uint64_t nHash) const noexcept;

    // Asks for the cache lines of the slot where a name of hash nHash would go, its tag
    // and its node pointer; changes nothing.
    void Prefetch(uint64_t nHash) const noexcept {
#if defined(__GNUC__)
        if (m_pnTags == nullptr) return;
        size_t i = TagOf(nHash) & m_nMask;
        __builtin_prefetch(m_pnTags + i);
        __builtin_prefetch(m_ppSlots + i);
#else
        static_cast<void>(nHash);
#endif
    }

    // Makes room for nCount names without growing; false, leaving the index as it was,
    // when the larger table cannot be allocated.
    bool Reserve(size_t nCount) noexcept;
    // Indexes pNode under nHash, the Hash of its name's text. REQUIRES: room (Reserve of
    // GetCount() + 1), and no indexed node of the same name.
    void Add(CStreamNode* pNode, uint64_t nHash) noexcept;
    // REQUIRES: pNode is indexed under nHash.
    void Remove(const CStreamNode* pNode, uint64_t nHash) noexcept;
    // Forgets every node and releases the table.
    void Clear() noexcept;
    // Forgets every node; a table of at most kKeptCapacity slots is kept for the names
    // that come next (a store emptied is mostly filled again, as Assign does), a larger
    // one is released, as Clear does.
    void Empty() noexcept;

    size_t GetCount() const noexcept {
        return m_nCount;
    }
    // The slots of the table, 0 before the first Reserve.
    size_t GetCapacity() const noexcept {
        return m_ppSlots != nullptr ? m_nMask + 1 : 0;
    }
    // The bytes of the table that holds nCount names as Reserve sizes it.
    static size_t TableBytesFor(size_t nCount) noexcept;

private:
    static constexpr size_t kMinCapacity = 16;
    // 4,096 slots hold 3,584 names in 48 KiB: kept, they save an emptied store the
    // table's growths from the smallest, which are most of the cost of refilling a small
    // store; beyond that, the memory counts more than the growths do.
    static constexpr size_t kKeptCapacity = 4096;
    static constexpr size_t kSlotBytes = sizeof(CStreamNode*) + sizeof(uint32_t);

    // The capacity Reserve gives nCount names: a power of two at most 7/8 full.
    static size_t CapacityFor(size_t nCount) noexcept;
    static uint32_t TagOf(uint64_t nHash) noexcept {
        return static_cast<uint32_t>(nHash) | 0x80000000u;
    }

    CStreamNode** m_ppSlots;  // mask + 1 node pointers, then the tags; owned, one block
    uint32_t* m_pnTags;       // mask + 1 tags, inside the block; 0 marks an empty slot
    size_t m_nMask;           // capacity - 1
    size_t m_nCount;          // nodes indexed
};

#endif  // SORVEL_STREAM_NAMEINDEX_H
