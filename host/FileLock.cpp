#include "sorvel/FileLock.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <utility>

#include "sorvel/StoreFileError.h"

// What taking a set of locks is on every system: tries in turn, a pause that grows
// between them, the words of a lock not had in time. What one try is (TryAcquire) is
// the system's: FileLockPosix.cpp, FileLockWin32.cpp.

namespace {

using CClock = std::chrono::steady_clock;

// The pause between tries starts short, as most commands hold a lock for milliseconds,
// and doubles up to a limit that keeps a waiter prompt.
constexpr std::chrono::microseconds kFirstPause{500};
constexpr std::chrono::microseconds kLongestPause{50000};
// A file replaced this often in a row while it is being locked counts as busy.
constexpr int kMaxReplacedInARow = 100;

}  // namespace

CFileLock::CFileLock(std::string strPath, EMode eMode, bool bMayBeMissing)
    : m_strPath(std::move(strPath)), m_eMode(eMode), m_bMayBeMissing(bMayBeMissing) {}

CFileLock::~CFileLock() {
    Release();
}

void CFileLock::Acquire(const std::vector<CFileLock*>& locks, uint32_t nWaitSeconds,
                        const std::string& strHowToWait) {
    CClock::time_point deadline = CClock::now() + std::chrono::seconds(nWaitSeconds);
    std::random_device device;
    std::minstd_rand random(device() ^
                            static_cast<uint32_t>(CClock::now().time_since_epoch().count()));
    std::chrono::microseconds pause = kFirstPause;
    // Taken anew: what a lock held before is given back first.
    for (CFileLock* pLock : locks) pLock->Release();
    std::vector<CFileLock*> held;
    auto ReleaseHeld = [&held]() {
        for (auto it = held.rbegin(); it != held.rend(); ++it) (*it)->Release();
        held.clear();
    };
    for (;;) {
        const CFileLock* pBusy = nullptr;
        try {
            for (CFileLock* pLock : locks) {
                EAttempt eAttempt = EAttempt::again;
                for (int nTry = 0; nTry < kMaxReplacedInARow && eAttempt == EAttempt::again; ++nTry)
                    eAttempt = pLock->TryAcquire(held);
                if (eAttempt != EAttempt::held) {
                    pBusy = pLock;
                    break;
                }
                held.push_back(pLock);
            }
        } catch (...) {
            ReleaseHeld();
            throw;
        }
        if (pBusy == nullptr) return;
        ReleaseHeld();
        CClock::time_point now = CClock::now();
        if (now >= deadline) {
            throw CStoreFileError(
                CStoreFileError::EKind::busy, pBusy->m_strPath,
                "is being changed by another command; nothing was changed (" +
                    (nWaitSeconds == 0 ? std::string("gave up at once")
                                       : "gave up after " + std::to_string(nWaitSeconds) + " s") +
                    (strHowToWait.empty() ? "" : "; " + strHowToWait) + ")");
        }
        // A random part keeps waiters from trying in step.
        auto jittered = std::chrono::microseconds(
            pause.count() / 2 +
            static_cast<int64_t>(random() % static_cast<uint32_t>(pause.count())));
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
        std::this_thread::sleep_for(std::min(jittered, left));
        pause = std::min(pause * 2, kLongestPause);
    }
}
