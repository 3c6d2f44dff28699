#include "sorvel/SignalCleanup.h"

#include <fcntl.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary file a signal removes (a name in the folder g_hArmedFolder), or null.
std::atomic<const char*> g_pszArmed{nullptr};
std::atomic<int> g_hArmedFolder{-1};
// The host's last step, or null.
std::atomic<void (*)()> g_pfnLast{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free,
              "the handler reads the pointer without a lock");

sigset_t Signals() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (int nSignal : kSignals) sigaddset(&set, nSignal);
    return set;
}

void OnSignal(int nSignal) {
    int nSavedErrno = errno;
    const char* pszPath = g_pszArmed.exchange(nullptr);
    if (pszPath != nullptr) ::unlinkat(g_hArmedFolder.load(), pszPath, 0);
    if (void (*pfnLast)() = g_pfnLast.load()) pfnLast();
    // The default action ends the program, so that the parent sees the signal.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(nSignal, &action, nullptr);
    ::raise(nSignal);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, nSignal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    errno = nSavedErrno;
}

}  // namespace

CSignalCleanup::CBlock::CBlock() noexcept {
    sigset_t set = Signals();
    ::sigprocmask(SIG_BLOCK, &set, &m_previous);
}

CSignalCleanup::CBlock::~CBlock() {
    ::sigprocmask(SIG_SETMASK, &m_previous, nullptr);
}

void CSignalCleanup::Install(void (*pfnLast)()) noexcept {
    g_pfnLast.store(pfnLast);
    for (int nSignal : kSignals) {
        struct sigaction previous = {};
        if (::sigaction(nSignal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = OnSignal;
        // One of the three at a time: the second finds the file removed already.
        action.sa_mask = Signals();
        ::sigaction(nSignal, &action, nullptr);
    }
}

void CSignalCleanup::Arm(int hFolder, const char* pszName) noexcept {
    g_hArmedFolder.store(hFolder);
    g_pszArmed.store(pszName);
}

void CSignalCleanup::Disarm() noexcept {
    g_pszArmed.store(nullptr);
}
