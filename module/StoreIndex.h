// CStoreIndex: the factory's index from a live store's address to its registry entry,
// so that giving a store back takes one step however many stores were ever made.
//
// A hash table of chains, keyed by the store's address (a Fibonacci hash of it), whose
// links live in the registered stores themselves (CRegisteredStore). Only live stores
// are in it: a store leaves when it is given back, so the index costs nothing for the
// stores destroyed, and a pointer is only ever compared, never followed, until it was
// found among the live ones; a pointer given back twice, a foreign one or a dangling
// one is simply not found.
//
// Memory: one bucket pointer per live store or less (the buckets double when the
// stores outnumber them twice, and never shrink), plus the link and the entry kept in
// each store's own allocation.
//
// Allocation: the constructor allocates the first kFirstBuckets buckets and raises
// std::bad_alloc when it cannot. Insertion never fails: when doubling the buckets finds
// no memory, the index keeps its buckets and longer chains, and tries again at the
// next doubling point.
//
// Invariant: the stores in the chains are exactly those inserted and not removed, each
// in the chain of its address's hash; m_nCount is how many.
#ifndef SORVEL_MODULE_STOREINDEX_H
#define SORVEL_MODULE_STOREINDEX_H

#include <cstddef>
#include <cstdint>

#include "module/RegisteredStore.h"
#include "sorvel/sorvel.h"

class CStoreIndex {
public:
    static constexpr size_t kFirstBuckets = 64;  // a power of two

    // Empty, with kFirstBuckets buckets. Raises std::bad_alloc.
    CStoreIndex();
    // Releases the buckets; the stores are the factory's.
    ~CStoreIndex();
    CStoreIndex(const CStoreIndex&) = delete;
    CStoreIndex& operator=(const CStoreIndex&) = delete;

    // REQUIRES: pStore is in no chain, and no store in the index has its address.
    void Insert(CRegisteredStore* pStore) noexcept;
    // The store whose address is pAddress, taken out of the index; null when none is.
    CRegisteredStore* Remove(const OVSorvel* pAddress) noexcept;

    size_t GetCount() const noexcept { return m_nCount; }
    size_t GetBucketCount() const noexcept { return m_nBuckets; }

private:
    size_t BucketOf(const OVSorvel* pAddress) const noexcept;
    // Doubles the buckets and moves every store to its new chain; nothing when the new
    // buckets cannot be had.
    void Grow() noexcept;

    CRegisteredStore** m_ppBuckets;  // m_nBuckets chain heads, owned
    size_t m_nBuckets;               // a power of two
    int m_nShift;                    // 64 - log2(m_nBuckets): the hash's top bits pick a bucket
    size_t m_nCount = 0;             // stores in the index
};

#endif  // SORVEL_MODULE_STOREINDEX_H
