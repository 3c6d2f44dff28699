// CSorvelFac: the store factory, the one object the module hands to its host.
//
// The host asks the factory for new stores and gives them back to be destroyed. Every
// store made is recorded in the registry m_stores, a block bag of 64 entries per block:
// entry i holds the store of the (i + 1)-th successful CreateStore, or null once it was
// given back. Entries are never reused and the count never drops, so the stores still
// alive are exactly the non-null entries, and destroying the factory destroys them.
// Beside the registry, the index m_index finds a live store's entry from its address in
// one step; it holds exactly the stores of the non-null entries, each with its entry's
// position, so DestroyStore gives the answer a scan of the registry would give without
// reading the entries of the stores destroyed before.
//
// Ownership: the factory owns every store named by a non-null entry, each made and
// destroyed as a CRegisteredStore, which holds the CSorvel and its index links (the
// interface has no destructor). Store pointers that a host still holds become invalid
// when the factory is destroyed.
//
// Failures are result values; no slot lets an exception out.
#ifndef SORVEL_MODULE_SORVELFAC_H
#define SORVEL_MODULE_SORVELFAC_H

#include <cstddef>
#include <cstdint>

#include "containers/DynBag.h"
#include "module/StoreIndex.h"
#include "sorvel/sorvel.h"

class CSorvelFac final : public OVSorvelFac {
public:
    // Entries of the registry per block.
    static constexpr int32_t kBlockSize = 64;

    // An empty registry and index. The queue of the block list and the index's first
    // buckets allocate: std::bad_alloc.
    CSorvelFac();
    // Destroys every store still registered, then the registry.
    ~CSorvelFac();

    CSorvelFac(const CSorvelFac&) = delete;
    CSorvelFac& operator=(const CSorvelFac&) = delete;

    // The slots of OVSorvelFac, in order.
    OVUnknown* QueryInterface(int32_t nId) override;
    int32_t AddRef() override;
    // A new, empty store, recorded in the registry and the index; null when either the
    // store or the registry's entry cannot be had, and then nothing is recorded or kept.
    // The index may try to double its buckets; when it cannot, the store is still made.
    OVSorvel* CreateStore() override;
    // Destroys pStore when an entry holds it and empties that entry: 1. 0 when no entry
    // holds it. A null pStore matches the first emptied entry and destroys nothing.
    int32_t DestroyStore(OVSorvel* pStore) override;

    // Read-only views for tests and diagnostics.
    int32_t GetStoreCount() const noexcept { return m_stores.GetCount(); }
    int32_t GetBlockCount() const noexcept { return m_stores.GetBlockCount(); }
    // Stores alive: the non-null entries.
    int32_t GetLiveCount() const noexcept { return static_cast<int32_t>(m_index.GetCount()); }
    size_t GetIndexBucketCount() const noexcept { return m_index.GetBucketCount(); }
    // REQUIRES: 0 <= i < GetStoreCount().
    OVSorvel* GetStoreAt(int32_t i) noexcept { return m_stores.ElementAt(i); }

private:
    CDynBag<OVSorvel*> m_stores;  // every store ever made; null once destroyed
    CStoreIndex m_index;          // the live stores, by address, with their entries
};

#endif  // SORVEL_MODULE_SORVELFAC_H
