// The console's Ctrl+C, Ctrl+Break and closing during a save on Windows. The handler
// runs on a thread of its own, so a CBlock is a lock that it also takes: it waits
// while a save arms or disarms its file, removes the armed file, and keeps the lock
// until the process ends, so that no later save arms a file meanwhile.
// clang-format off
#include <windows.h>
// clang-format on

#include <atomic>

#include "host/Win32Files.h"
#include "sorvel/SignalCleanup.h"

namespace {

// The temporary file the handler removes (a name in the folder g_hArmedFolder), or null.
std::atomic<const char*> g_pszArmed{nullptr};
std::atomic<int> g_hArmedFolder{-1};
// The host's last step, or null.
std::atomic<void (*)()> g_pfnLast{nullptr};

// Never destroyed: the handler may hold it while the process ends.
CRITICAL_SECTION& BlockLock() noexcept {
    static CRITICAL_SECTION* pLock = [] {
        static CRITICAL_SECTION lock;
        ::InitializeCriticalSection(&lock);
        return &lock;
    }();
    return *pLock;
}

BOOL WINAPI OnControl(DWORD nEvent) {
    if (nEvent != CTRL_C_EVENT && nEvent != CTRL_BREAK_EVENT && nEvent != CTRL_CLOSE_EVENT)
        return FALSE;
    ::EnterCriticalSection(&BlockLock());
    if (const char* pszName = g_pszArmed.exchange(nullptr)) {
        try {
            ::DeleteFileW(CWin32Files::PathIn(g_hArmedFolder.load(), pszName).c_str());
        } catch (...) {
            // No memory for the path: the next change of the file removes the debris.
        }
    }
    if (void (*pfnLast)() = g_pfnLast.load()) pfnLast();
    // The system's own handler comes next and ends the process.
    return FALSE;
}

}  // namespace

CSignalCleanup::CBlock::CBlock() noexcept {
    ::EnterCriticalSection(&BlockLock());
}

CSignalCleanup::CBlock::~CBlock() {
    ::LeaveCriticalSection(&BlockLock());
}

void CSignalCleanup::Install(void (*pfnLast)()) noexcept {
    g_pfnLast.store(pfnLast);
    ::SetConsoleCtrlHandler(OnControl, TRUE);
}

void CSignalCleanup::Arm(int hFolder, const char* pszName) noexcept {
    g_hArmedFolder.store(hFolder);
    g_pszArmed.store(pszName);
}

void CSignalCleanup::Disarm() noexcept {
    g_pszArmed.store(nullptr);
}
