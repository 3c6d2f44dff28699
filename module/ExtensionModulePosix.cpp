/*
 * Asks dladdr which loaded object contains the address; a failed lookup records nothing.
 */
#include "module/ExtensionModule.h"

#include <dlfcn.h>

void CExtensionModule::Attach(const void* pAddress) noexcept {
    Dl_info info{};
    if (dladdr(pAddress, &info) != 0) {
        m_pszPath = info.dli_fname;
        m_pBase = info.dli_fbase;
    }
}
