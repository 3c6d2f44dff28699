#include "module/LifecycleProbe.h"

#include <dlfcn.h>

void CLifecycleProbe::Report(const char* pszEvent, const void* pObject,
                             const char* pszDetail) noexcept {
    void* pSymbol = dlsym(RTLD_DEFAULT, kFunctionName);
    if (pSymbol == nullptr) return;
    // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
    reinterpret_cast<SorvelLifecycleProbeFunc>(pSymbol)(pszEvent, pObject, pszDetail);
}
