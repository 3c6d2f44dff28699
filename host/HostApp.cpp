/*
 * Gives a module the host's registry; AddRef counts nothing, so references never decide this
 * object's lifetime.
 */
#include "host/HostApp.h"

OVUnknown* CHostApp::QueryInterface(int32_t nId) {
    return nId == OVID_REGISTRY ? &m_registry : nullptr;
}

int32_t CHostApp::AddRef() {
    return 1;
}
