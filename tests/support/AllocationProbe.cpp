/*
 * Replaces the listed forms of global new and delete so that they all pass through Allocate and
 * Release, which keep shared counters around malloc and free. The throwing forms turn a null from
 * Allocate into std::bad_alloc, while the nothrow forms hand it on. The probe's static methods
 * only read or set those plain globals, which nothing locks.
 */
#include "tests/support/AllocationProbe.h"

#include <cstdlib>
#include <new>

#include "tests/support/Platform.h"

namespace {

uint64_t g_nAllocations = 0;
int64_t g_nLive = 0;
int64_t g_nLiveBytes = 0;
int64_t g_nPeakBytes = 0;
uint64_t g_nFailAt = 0;  // allocation number that fails, 0 for none
bool g_bFailed = false;

constexpr size_t kFreeLogCapacity = 4096;
// A fixed array, because an entry is added inside operator delete, where a growing container would
// itself allocate and release. Addresses past the 4096th are dropped.
const void* g_apFreed[kFreeLogCapacity];
size_t g_nFreed = 0;
bool g_bLogging = false;

void* Allocate(size_t nBytes) noexcept {
    ++g_nAllocations;
    // FailNth stores an absolute number: after 10 allocations, FailNth(1) sets 11 and the next
    // call matches. The trigger clears itself, so one arming fails one allocation, which counts as
    // made but never as live.
    if (g_nFailAt != 0 && g_nAllocations == g_nFailAt) {
        g_nFailAt = 0;
        g_bFailed = true;
        return nullptr;
    }
    // malloc(0) may return null, which the callers would take for a failure.
    void* p = std::malloc(nBytes != 0 ? nBytes : 1);
    if (p != nullptr) {
        ++g_nLive;
        g_nLiveBytes += static_cast<int64_t>(CTestPlatform::AllocationSize(p));
        if (g_nLiveBytes > g_nPeakBytes) g_nPeakBytes = g_nLiveBytes;
    }
    return p;
}

void Release(void* p, bool bScalar) noexcept {
    if (p == nullptr) return;
    if (bScalar && g_bLogging && g_nFreed < kFreeLogCapacity) g_apFreed[g_nFreed++] = p;
    --g_nLive;
    // The block's size has to be read before free gives the block up.
    g_nLiveBytes -= static_cast<int64_t>(CTestPlatform::AllocationSize(p));
    std::free(p);
}

void* AllocateOrThrow(size_t nBytes) {
    void* p = Allocate(nBytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

bool CAllocationProbe::ReachesLibraries() noexcept {
    return CTestPlatform::NewReachesLibraries();
}
uint64_t CAllocationProbe::GetAllocationCount() noexcept {
    return g_nAllocations;
}
int64_t CAllocationProbe::GetLiveCount() noexcept {
    return g_nLive;
}
int64_t CAllocationProbe::GetLiveBytes() noexcept {
    return g_nLiveBytes;
}
int64_t CAllocationProbe::GetPeakBytes() noexcept {
    return g_nPeakBytes;
}
void CAllocationProbe::ResetPeakBytes() noexcept {
    g_nPeakBytes = g_nLiveBytes;
}

void CAllocationProbe::FailNth(uint64_t nth) noexcept {
    g_bFailed = false;
    g_nFailAt = nth == 0 ? 0 : g_nAllocations + nth;
}

bool CAllocationProbe::HasFailed() noexcept {
    return g_bFailed;
}

void CAllocationProbe::StartFreeLog() noexcept {
    g_nFreed = 0;
    g_bLogging = true;
}

std::vector<const void*> CAllocationProbe::StopFreeLog() {
    // Logging ends before the vector is built, so the copy works on a settled log.
    g_bLogging = false;
    return std::vector<const void*>(g_apFreed, g_apFreed + g_nFreed);
}

void* operator new(size_t n) {
    return AllocateOrThrow(n);
}
void* operator new[](size_t n) {
    return AllocateOrThrow(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return Allocate(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return Allocate(n);
}
void operator delete(void* p) noexcept {
    Release(p, true);
}
void operator delete[](void* p) noexcept {
    Release(p, false);
}
void operator delete(void* p, size_t) noexcept {
    Release(p, true);
}
void operator delete[](void* p, size_t) noexcept {
    Release(p, false);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Release(p, true);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Release(p, false);
}
