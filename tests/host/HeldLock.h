// CHeldLock: a store file's lock held as another host would hold it, through a file
// opened apart from the host library (its own descriptor or handle, which the system
// treats as another holder): flock on POSIX, LockFileEx on the byte that every host
// locks on Windows. HeldLockPosix.cpp and HeldLockWin32.cpp are its two sides.
#ifndef SORVEL_TESTS_HOST_HELDLOCK_H
#define SORVEL_TESTS_HOST_HELDLOCK_H

#include <string>

class CHeldLock {
public:
    // Opens strPath and takes its lock without waiting; a failure fails the test.
    CHeldLock(const std::string& strPath, bool bExclusive);
    ~CHeldLock() { Release(); }
    CHeldLock(const CHeldLock&) = delete;
    CHeldLock& operator=(const CHeldLock&) = delete;

    void Release() noexcept;
    // Whether another host could take the file's lock now: no one holds it.
    static bool IsFree(const std::string& strPath);

private:
    void* m_hFile = nullptr;  // the file as the system's handle (a descriptor on POSIX)
};

#endif  // SORVEL_TESTS_HOST_HELDLOCK_H
