// CStoreHandle: a store made by a module's factory, given back to it when the handle
// goes.
//
// Move-only. The factory must outlive the handle (the module stays loaded while any
// handle holds one of its stores).
#ifndef SORVEL_HOST_STOREHANDLE_H
#define SORVEL_HOST_STOREHANDLE_H

#include "sorvel/sorvel.h"

class CStoreHandle {
public:
    CStoreHandle() noexcept = default;
    // REQUIRES: pStore was made by factory, and factory outlives the handle.
    CStoreHandle(OVSorvelFac& factory, OVSorvel* pStore) noexcept
        : m_pFactory(&factory), m_pStore(pStore) {}
    ~CStoreHandle() { Reset(); }

    CStoreHandle(CStoreHandle&& other) noexcept
        : m_pFactory(other.m_pFactory), m_pStore(other.m_pStore) {
        other.m_pStore = nullptr;
    }
    CStoreHandle& operator=(CStoreHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            m_pFactory = other.m_pFactory;
            m_pStore = other.m_pStore;
            other.m_pStore = nullptr;
        }
        return *this;
    }
    CStoreHandle(const CStoreHandle&) = delete;
    CStoreHandle& operator=(const CStoreHandle&) = delete;

    OVSorvel* Get() const noexcept { return m_pStore; }
    OVSorvel& operator*() const noexcept { return *m_pStore; }
    OVSorvel* operator->() const noexcept { return m_pStore; }
    explicit operator bool() const noexcept { return m_pStore != nullptr; }

    // Gives the store back to its factory.
    void Reset() noexcept {
        if (m_pStore != nullptr) m_pFactory->DestroyStore(m_pStore);
        m_pStore = nullptr;
    }

private:
    OVSorvelFac* m_pFactory = nullptr;  // the store's maker, not owned
    OVSorvel* m_pStore = nullptr;       // owned until given back
};

#endif  // SORVEL_HOST_STOREHANDLE_H
