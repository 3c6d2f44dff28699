#include <windows.h>

#include "module/ExtensionModule.h"

namespace {

// Windows hands out the module's path by copy, not as a string of the loader's own; the
// module is attached once at a time, so one record of it suffices. Constant-initialised
// and trivially destructible, like the record that points to it. The wide path may be
// 32767 characters long, its UTF-8 form up to three bytes for each.
constexpr DWORD kPathMax = 32768;
wchar_t s_wszPath[kPathMax];
char s_szPath[3 * kPathMax];

}  // namespace

void CExtensionModule::Attach(const void* pAddress) noexcept {
    HMODULE hModule = nullptr;
    // The module that holds the address, without taking a reference that would keep it
    // loaded past the host's FreeLibrary.
    if (!::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(pAddress), &hModule))
        return;
    m_pBase = hModule;
    DWORD nWide = ::GetModuleFileNameW(hModule, s_wszPath, kPathMax);
    if (nWide == 0 || nWide >= kPathMax) return;
    int nPath = ::WideCharToMultiByte(CP_UTF8, 0, s_wszPath, static_cast<int>(nWide) + 1, s_szPath,
                                      static_cast<int>(sizeof s_szPath), nullptr, nullptr);
    if (nPath > 0) m_pszPath = s_szPath;
}
