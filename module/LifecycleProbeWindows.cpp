#include <windows.h>

#include "module/LifecycleProbe.h"

void CLifecycleProbe::Report(const char* pszEvent, const void* pObject,
                             const char* pszDetail) noexcept {
    // The loading executable exports the function from its own image.
    FARPROC pSymbol = ::GetProcAddress(::GetModuleHandleW(nullptr), kFunctionName);
    if (pSymbol == nullptr) return;
    reinterpret_cast<SorvelLifecycleProbeFunc>(reinterpret_cast<void (*)()>(pSymbol))(
        pszEvent, pObject, pszDetail);
}
