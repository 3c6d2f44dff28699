// CStreamDirectory: a store's streams, by name, in an AVL tree of CStreamNode entries.
//
// Names compare as NUL-terminated texts of unsigned bytes, a proper prefix first (the
// order of strcmp), so two names that differ only after a 0 byte are one name. The exact
// shape that each sequence of insertions and removals gives the tree is part of the
// contract: a store writes its streams in the tree's pre-order, so every rule that
// decides a shape below is fixed (an equal key would go right, the rebalancing cases, a
// removed node with two children takes its in-order successor's key and stream).
//
// Ownership: the directory owns its nodes, each of which holds its stream; it alone
// makes and destroys them (MakeEntry hands out an entry that loading fills before
// Insert takes it). A node that FindOrCreate makes carries its stream's first buffer
// behind it, in the same allocation, lent to the stream. The entries MakeEntry makes
// are carved from blocks (stream/EntryBlock.h), which the directory holds while it
// carves from one and which go with their last entry; a small record's bytes lie in
// the entry behind its node, lent to its stream. Streams never move, so a pointer to
// one stays valid until that stream is removed.
//
// Beside the tree, a name index (stream/NameIndex.h) finds a node by name in one probe:
// lookups, and the check of whether a name is already there, use it rather than a
// descent. The tree alone decides the order and the shape. The index's table grows only
// before the tree changes (in FindOrCreate and MakeEntry), so a table that cannot grow
// fails the operation with nothing changed, like any other allocation there. Clear
// keeps a small table for the streams that come next (CNameIndex::Empty).
//
// Invariants between operations: search order; every balance equals the true height
// difference and lies in -1..+1; no two keys compare equal; m_nCount is the number of
// nodes; the index holds exactly the tree's nodes, each under its key.
//
// Insertion, removal and freeing recurse to the depth of the tree (under 47 levels for
// 2^32 nodes); lookup and the walk are loops.
#ifndef SORVEL_STREAM_STREAMDIRECTORY_H
#define SORVEL_STREAM_STREAMDIRECTORY_H

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "stream/EntryBlock.h"
#include "stream/NameIndex.h"
#include "stream/StreamNode.h"

class CStreamDirectory {
public:
    // Destroys an entry that MakeEntry made and no directory took.
    struct CEntryDeleter {
        void operator()(CStreamNode* pNode) const noexcept;
    };
    using CEntryPtr = std::unique_ptr<CStreamNode, CEntryDeleter>;
    class CFinger;

    // A loaded record of at most this many bytes comes with its entry: the bytes lie
    // behind the node, and the load takes no allocation of their own for them.
    static constexpr uint32_t kLentRecordLimit = 1024;

    CStreamDirectory() noexcept : m_pRoot(nullptr), m_nCount(0), m_pBlock(nullptr) {}
    ~CStreamDirectory() { Clear(); }

    CStreamDirectory(const CStreamDirectory&) = delete;
    CStreamDirectory& operator=(const CStreamDirectory&) = delete;

    // The number of streams.
    int32_t GetCount() const noexcept { return m_nCount; }
    // The head of the tree, null when empty; for walks that need the shape.
    const CStreamNode* GetRoot() const noexcept { return m_pRoot; }

    // The stream whose name equals pszName, or null.
    CNamedStream* Find(const char* pszName) const noexcept;
    // Asks for the cache line of the index where pszName would be found; changes
    // nothing. For a run of lookups whose names are known ahead. Returns the name's
    // hash, which an Insert of that name that follows may be given.
    uint64_t Prefetch(const char* pszName) const noexcept {
        uint64_t nHash = CNameIndex::Hash(pszName, std::strlen(pszName));
        m_index.Prefetch(nHash);
        return nHash;
    }

    // The stream named pszName, made if there is none: then of version
    // kNewStreamVersion with a cleared buffer of kNewStreamCapacity bytes, and
    // *pbCreated is true. Null when a new entry or its buffer cannot be allocated; the
    // directory is then as it was. A long name that cannot be copied
    // raises std::bad_alloc, also leaving the directory as it was. The index finds an
    // existing stream; a new one costs a descent of the tree to its place.
    CNamedStream* FindOrCreate(const char* pszName, bool* pbCreated);
    // The same, a new stream's place found from where the last insertion through finger
    // ended (see CFinger); the shape that results is exactly that of FindOrCreate.
    // REQUIRES: finger is new or was last used on this directory, which has not changed
    // since but through insertions with this finger.
    CNamedStream* FindOrCreate(const char* pszName, bool* pbCreated, CFinger& finger);

    // An entry for a loaded record of nRecordSize bytes, in no directory, with room made
    // in the index for one more stream: its stream has an empty name and version
    // nVersion, and, when nRecordSize is at most kLentRecordLimit, a buffer of exactly
    // that size lent from the entry, not yet cleared, which Fill fills; otherwise no
    // buffer. Null, the directory as it was, when the index's room or a block for the
    // entry cannot be allocated (a block holds many entries, so most entries take no
    // allocation). Loading names and fills its stream (m_stream), then hands it to
    // Insert.
    CEntryPtr MakeEntry(int32_t nVersion, uint32_t nRecordSize = 0) noexcept;
    // Takes the entry into the directory, replacing a stream of the same name, which is
    // destroyed. Returns true when one was replaced. pEntry is empty afterwards.
    // REQUIRES: pEntry came from this directory's MakeEntry, and no other entry was
    // inserted since (the room it made is the room this takes).
    bool Insert(CEntryPtr& pEntry) noexcept;
    // The same, starting from where the last insertion through finger ended (see
    // CFinger): the shape that results is exactly that of Insert.
    // REQUIRES: as for Insert; finger is new or was last used on this directory, which
    // has not changed since but through insertions with this finger.
    bool Insert(CEntryPtr& pEntry, CFinger& finger) noexcept;
    // The same, nHash being what Prefetch returned for the entry's name.
    bool Insert(CEntryPtr& pEntry, CFinger& finger, uint64_t nHash) noexcept;

    // Removes and destroys the stream named pszName; false when there is none.
    bool Remove(const char* pszName) noexcept;
    // Removes and destroys every stream, and lets go of the block entries were carved
    // from.
    void Clear() noexcept;

    // The name index, for tests that hold it against the tree.
    const CNameIndex& GetIndex() const noexcept { return m_index; }

    // Hands each node to visit(const CStreamNode&) once, in pre-order: a node, then its
    // left subtree, then its right subtree. REQUIRES: visit does not change the
    // directory.
    template <typename Visitor>
    void WalkPreOrder(Visitor&& visit) const;

private:
    // An AVL tree of 2^32 nodes is less than 47 levels deep.
    static constexpr int kMaxDepth = 64;

    // The links from the root down to where a key is or would go, and which way each
    // step went: the tree's depth stays below kMaxDepth.
    struct CPath {
        CStreamNode** apLinks[kMaxDepth];  // apLinks[0] is &m_pRoot
        bool abRight[kMaxDepth];           // the step below apLinks[i] went right
        int nDepth;                        // links recorded
    };

public:
    // Where the last insertion through it ended, for a run of insertions whose keys lie
    // near each other, as a load's records do (a saved store comes in pre-order, so most
    // records go next to the one before). The next insertion climbs from there only as
    // far as needed to reach the smallest subtree whose key range holds its key, and
    // descends from that: a few comparisons instead of a descent from the root. Nodes
    // never move, so the recorded links stay valid while the tree changes only through
    // insertions made with the finger; the part of the path that a rotation reshaped is
    // dropped. Held by the caller, on its stack.
    class CFinger {
    public:
        CFinger() noexcept : m_bValid(false) { m_path.nDepth = 0; }

    private:
        friend class CStreamDirectory;
        // apLinks[0..nDepth] lead to the subtree that holds the last insertion's node.
        CPath m_path;
        bool m_bValid;  // false until an insertion went through the finger
    };

private:
    // The one place where entries are made and destroyed: a node followed by nLent bytes
    // that its stream may have as its first buffer, named pszName unless that is null.
    // Null when the node cannot be allocated; a long name that cannot be copied raises
    // std::bad_alloc, with nothing allocated.
    static CStreamNode* MakeNode(int32_t nVersion, uint32_t nLent, const char* pszName);
    static void DestroyNode(CStreamNode* pNode) noexcept;
    // Asks for the memory of pNode's children, if any; changes nothing.
    static void PrefetchChildren(const CStreamNode* pNode) noexcept {
#if defined(__GNUC__)
        __builtin_prefetch(pNode->m_pLeft);
        __builtin_prefetch(pNode->m_pRight);
#else
        static_cast<void>(pNode);
#endif
    }
    // The nLent bytes that follow a node MakeNode made.
    static uint8_t* LentBytes(CStreamNode* pNode) noexcept {
        return reinterpret_cast<uint8_t*>(pNode) + sizeof(CStreamNode);
    }

    // Descends towards the key pszKey (nKey its strlen) and returns the node whose key
    // equals it, or null; path then ends at the empty link where such a node would go.
    CStreamNode* Descend(const char* pszKey, size_t nKey, CPath& path) const noexcept {
        path.apLinks[0] = const_cast<CStreamNode**>(&m_pRoot);
        return DescendBelow(pszKey, nKey, path, 0);
    }
    // The same, from the link path.apLinks[nFrom], whose subtree holds the key's place;
    // the first nFrom steps of path are kept.
    static CStreamNode* DescendBelow(const char* pszKey, size_t nKey, CPath& path,
                                     int nFrom) noexcept;
    // Prepares finger's path for a descent towards the key pszKey (nKey its strlen) and
    // returns the depth to descend from: the smallest subtree on the recorded path whose
    // key range holds the key, or the root for a finger not yet used.
    int Climb(CFinger& finger, const char* pszKey, size_t nKey) const noexcept;
    // Links pNode, a fresh node, in at the empty link that path ends at, and rebalances
    // the nodes on the path from the bottom up, as far as the height changes. Returns
    // the depth down to which path still leads to pNode's subtree: path.nDepth when
    // nothing rotated, else the depth of the rotated link.
    static int LinkAt(const CPath& path, CStreamNode* pNode) noexcept;
    // Removes the node keyed pszName below link, destroying it, and rebalances.
    // Sets bRemoved when a node was removed. 1 when the subtree got shorter.
    static int RemoveNamed(CStreamNode*& link, const char* pszName, size_t nName,
                           bool& bRemoved) noexcept;
    // Unlinks the leftmost node of the subtree into pLeftmost; 1 when it got shorter.
    static int RemoveLeftmost(CStreamNode*& link, CStreamNode*& pLeftmost) noexcept;
    static void RotateLeft(CStreamNode*& link) noexcept;
    static void RotateRight(CStreamNode*& link) noexcept;
    // Restores the balance of the node held by the link after it changed by one.
    static void Rebalance(CStreamNode*& link) noexcept;
    // Destroys every stream and node of the subtree.
    static void FreeTree(CStreamNode* pNode) noexcept;

    CStreamNode* m_pRoot;   // the tree; owned, with every node and stream
    int32_t m_nCount;       // nodes in the tree
    CEntryBlock* m_pBlock;  // the block MakeEntry carves from, with one reference; or null
    CNameIndex m_index;     // every node of the tree, by name
};

template <typename Visitor>
void CStreamDirectory::WalkPreOrder(Visitor&& visit) const {
    if (m_pRoot == nullptr) return;
    // The ancestors of the current node, and per level a flag of which subtrees have
    // been entered: bit 1 the left, bit 2 the right.
    const CStreamNode* apAncestors[kMaxDepth];
    int anFlags[kMaxDepth + 1];
    int nAncestors = 0;
    int nFlags = 0;
    const CStreamNode* pCurrent = m_pRoot;
    anFlags[nFlags++] = 0;
    for (;;) {
        visit(*pCurrent);
        for (;;) {
            int f = anFlags[--nFlags];
            const CStreamNode* pNext = nullptr;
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
            if (pCurrent == m_pRoot) return;
            pCurrent = apAncestors[--nAncestors];
        }
    }
}

#endif  // SORVEL_STREAM_STREAMDIRECTORY_H
