/*
 * Forwards store creation and destruction to the loaded module's factory.
 */
#include "bench/BenchHost.h"

#include <stdexcept>

CBenchHost& CBenchHost::Get() {
    // A load that throws leaves the static unmade, so a later Get tries again.
    static CBenchHost theHost(CModuleLoader::FindModule(""));
    return theHost;
}

OVSorvel* CBenchHost::CreateStore() {
    OVSorvel* pStore = m_loader.GetFactory().CreateStore();
    if (pStore == nullptr) throw std::runtime_error("the store factory made no store");
    return pStore;
}

void CBenchHost::DestroyStore(OVSorvel* pStore) noexcept {
    m_loader.GetFactory().DestroyStore(pStore);
}
