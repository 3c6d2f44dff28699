// CSorvelFac: the store factory, the one object the module hands to its host.
//
// The host asks the factory for new stores and gives them back to be destroyed. Every
// store made is recorded in the registry m_stores, a block bag of 64 entries per block:
// entry i holds the store of the (i + 1)-th successful CreateStore, or null once it was
// given back. Entries are never reused and the count never drops, so the stores still
// alive are exactly the non-null entries, and destroying the factory destroys them.
//
// Ownership: the factory owns every store named by a non-null entry, and destroys each
// through its CSorvel type (the interface has no destructor). Store pointers that a host
// still holds become invalid when the factory is destroyed.
//
// Failures are result values; no slot lets an exception out.
#ifndef SORVEL_MODULE_SORVELFAC_H
#define SORVEL_MODULE_SORVELFAC_H

#include <cstdint>

#include "containers/DynBag.h"
#include "sorvel/sorvel.h"

class CSorvelFac final : public OVSorvelFac {
public:
    // Entries of the registry per block.
    static constexpr int32_t kBlockSize = 64;

    // An empty registry. The queue of the block list may allocate: std::bad_alloc.
    CSorvelFac();
    // Destroys every store still registered, then the registry.
    ~CSorvelFac();

    CSorvelFac(const CSorvelFac&) = delete;
    CSorvelFac& operator=(const CSorvelFac&) = delete;

    // The slots of OVSorvelFac, in order.
    OVUnknown* QueryInterface(int32_t nId) override;
    int32_t AddRef() override;
    // A new, empty store, recorded in the registry; null when either the store or the
    // registry's entry cannot be had, and then nothing is recorded or kept.
    OVSorvel* CreateStore() override;
    // Destroys pStore when an entry holds it and empties that entry: 1. 0 when no entry
    // holds it. A null pStore matches the first emptied entry and destroys nothing.
    int32_t DestroyStore(OVSorvel* pStore) override;

    // Read-only views for tests and diagnostics.
    int32_t GetStoreCount() const noexcept { return m_stores.GetCount(); }
    int32_t GetBlockCount() const noexcept { return m_stores.GetBlockCount(); }
    // REQUIRES: 0 <= i < GetStoreCount().
    OVSorvel* GetStoreAt(int32_t i) noexcept { return m_stores.ElementAt(i); }

private:
    CDynBag<OVSorvel*> m_stores;  // every store ever made; null once destroyed
};

#endif  // SORVEL_MODULE_SORVELFAC_H
