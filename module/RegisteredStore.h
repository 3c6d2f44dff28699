// CRegisteredStore: a store as the factory makes it, together with what the factory's
// index needs to find it (the store's entry in the registry and its link in one chain
// of the index), in one allocation.
//
// Keeping the links beside the store, rather than in a table of their own, means that
// recording a store in the index never allocates: a store that could be made can always
// be found again, and no failure can leave the registry and the index out of step.
//
// Ownership: the factory allocates and deletes the whole object; the store inside is a
// complete CSorvel, and its address is the one that hosts see. Only CStoreIndex follows
// and sets the link.
#ifndef SORVEL_MODULE_REGISTEREDSTORE_H
#define SORVEL_MODULE_REGISTEREDSTORE_H

#include <cstdint>

#include "store/Sorvel.h"

class CRegisteredStore final {
public:
    // REQUIRES: nEntry is the registry position the store is about to take.
    explicit CRegisteredStore(int32_t nEntry) noexcept : m_nEntry(nEntry) {}
    CRegisteredStore(const CRegisteredStore&) = delete;
    CRegisteredStore& operator=(const CRegisteredStore&) = delete;

    CSorvel& GetStore() noexcept { return m_store; }
    // The address hosts hold: compared by identity, never dereferenced to find a store.
    const OVSorvel* GetAddress() const noexcept { return &m_store; }
    int32_t GetEntry() const noexcept { return m_nEntry; }

    CRegisteredStore* GetNext() const noexcept { return m_pNext; }
    void SetNext(CRegisteredStore* pNext) noexcept { m_pNext = pNext; }

private:
    CSorvel m_store;                      // the store itself; first, so it sits at the start
    CRegisteredStore* m_pNext = nullptr;  // the next store in the same chain of the index
    int32_t m_nEntry;                     // the store's position in the factory's registry
};

#endif  // SORVEL_MODULE_REGISTEREDSTORE_H
