#include "module/SorvelFac.h"

#include <new>

#include "module/LifecycleProbe.h"
#include "store/Sorvel.h"

CSorvelFac::CSorvelFac() : m_stores(kBlockSize) {}

CSorvelFac::~CSorvelFac() {
    for (int32_t i = 0; i < m_stores.GetCount(); ++i) {
        OVSorvel* pStore = m_stores.ElementAt(i);
        if (pStore == nullptr) continue;
        SORVEL_LIFECYCLE_REPORT("store-destroyed", pStore, nullptr);
        delete static_cast<CSorvel*>(pStore);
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
    CSorvel* pStore = new (std::nothrow) CSorvel;
    if (pStore == nullptr) return nullptr;
    try {
        m_stores.Add(pStore);
    } catch (const std::bad_alloc&) {
        // A store that no entry names could never be given back nor destroyed at unload.
        delete pStore;
        return nullptr;
    }
    return pStore;
}

int32_t CSorvelFac::DestroyStore(OVSorvel* pStore) {
    for (int32_t i = 0; i < m_stores.GetCount(); ++i) {
        OVSorvel*& pEntry = m_stores.ElementAt(i);
        if (pEntry != pStore) continue;
        delete static_cast<CSorvel*>(pEntry);
        pEntry = nullptr;
        return 1;
    }
    return 0;
}
