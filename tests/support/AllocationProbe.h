// CAllocationProbe: the test binary's own operator new and delete, watched.
//
// A test binary that links AllocationProbe.cpp replaces the global allocation and
// release operators with ones that count allocations, can make one chosen allocation
// fail (std::bad_alloc, or null for the nothrow forms), can log the addresses of
// released objects, and track the bytes live and their peak. On Linux the shared libraries
// of the process use them too, so allocations made inside the class-library layer and
// the module are seen as well; on Windows they are not (ReachesLibraries()). Not
// thread-safe: tests drive it from one thread.
#ifndef SORVEL_TESTS_ALLOCATIONPROBE_H
#define SORVEL_TESTS_ALLOCATIONPROBE_H

#include <cstddef>
#include <cstdint>
#include <vector>

class CAllocationProbe {
public:
    // Whether allocations made inside the class-library layer and the module are seen
    // (and can be made to fail). A test that needs them skips where they are not.
    static bool ReachesLibraries() noexcept;
    // Allocations made since the process started.
    static uint64_t GetAllocationCount() noexcept;
    // Allocations not yet released.
    static int64_t GetLiveCount() noexcept;
    // Bytes held by allocations not yet released, as the allocator sized the blocks.
    static int64_t GetLiveBytes() noexcept;
    // The highest GetLiveBytes() since the last ResetPeakBytes (or the start).
    static int64_t GetPeakBytes() noexcept;
    // Starts a new peak from the bytes live now.
    static void ResetPeakBytes() noexcept;
    // The nth allocation from now (1 for the next) fails; 0 disarms.
    static void FailNth(uint64_t nth) noexcept;
    // True once the armed failure has happened.
    static bool HasFailed() noexcept;
    // Records the address of every object released by scalar delete until StopFreeLog.
    static void StartFreeLog() noexcept;
    static std::vector<const void*> StopFreeLog();
};

// Arms a failure of the nth allocation for one scope.
class CFailNthAllocation {
public:
    explicit CFailNthAllocation(uint64_t nth) noexcept { CAllocationProbe::FailNth(nth); }
    ~CFailNthAllocation() { CAllocationProbe::FailNth(0); }
    CFailNthAllocation(const CFailNthAllocation&) = delete;
    CFailNthAllocation& operator=(const CFailNthAllocation&) = delete;
};

#endif  // SORVEL_TESTS_ALLOCATIONPROBE_H
