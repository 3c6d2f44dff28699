#include "tests/module/ModuleHost.h"

#include <stdexcept>

CModuleHost::CModuleHost(const std::string& strModulePath)
    : m_module(strModulePath), m_app(&m_registry), m_pFactory(nullptr) {
    int32_t nResult = m_module.GetLoadApp()(&m_app);
    if (nResult != 1)
        throw std::runtime_error("LoadApp of " + strModulePath + " returned " +
                                 std::to_string(nResult));
    OVUnknown* pObject = m_registry.Find(OVID_SORVELFAC);
    if (pObject == nullptr)
        throw std::runtime_error("LoadApp of " + strModulePath + " registered no factory");
    // What a host finds under OVID_SORVELFAC is the module's OVSorvelFac, which derives
    // from OVUnknown alone.
    m_pFactory = static_cast<OVSorvelFac*>(pObject);
}
