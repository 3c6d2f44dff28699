#include "module/SorvelFac.h"

#include <new>

#include "module/LifecycleProbe.h"
#include "module/RegisteredStore.h"

CSorvelFac::CSorvelFac() : m_stores(kBlockSize) {}

CSorvelFac::~CSorvelFac() {
    for (int32_t i = 0; i < m_stores.GetCount(); ++i) {
        OVSorvel* pStore = m_stores.ElementAt(i);
        if (pStore == nullptr) continue;
        SORVEL_LIFECYCLE_REPORT("store-destroyed", pStore, nullptr);
        delete m_index.Remove(pStore);
    }
    SORVEL_LIFECYCLE_REPORT("factory-destroyed", this, nullptr);
}

OVUnknown* CSorvelFac::QueryInterface(int32_t nId) {
    return nId == OVID_SORVELFAC ? this : nullptr;
}

int32_t CSorvelFac::AddRef() {
    return 1;
}

OVSorvel* CSorvelFac::CreateStore() {
    CRegisteredStore* pRegistered = new (std::nothrow) CRegisteredStore(m_stores.GetCount());
    if (pRegistered == nullptr) return nullptr;
    try {
        m_stores.Add(&pRegistered->GetStore());
    } catch (const std::bad_alloc&) {
        // A store that no entry names could never be given back nor destroyed at unload.
        delete pRegistered;
        return nullptr;
    }
    // Cannot fail: the links are in the store's own allocation.
    m_index.Insert(pRegistered);
    return &pRegistered->GetStore();
}

int32_t CSorvelFac::DestroyStore(OVSorvel* pStore) {
    // Null is equal to every emptied entry: the registry's first one matches, if any.
    if (pStore == nullptr) return GetStoreCount() > GetLiveCount() ? 1 : 0;
    CRegisteredStore* pRegistered = m_index.Remove(pStore);
    if (pRegistered == nullptr) return 0;
    m_stores.ElementAt(pRegistered->GetEntry()) = nullptr;
    delete pRegistered;
    return 1;
}
