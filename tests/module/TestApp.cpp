/*
 * Records each call on the application object before answering it.
 */
#include "tests/module/TestApp.h"

OVUnknown* CTestApp::QueryInterface(int32_t nId) {
    m_queries.push_back(nId);
    return nId == OVID_REGISTRY ? m_pRegistry : nullptr;
}

int32_t CTestApp::AddRef() {
    ++m_nAddRefs;
    // Constant, whatever the tally.
    return 1;
}
