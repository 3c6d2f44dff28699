/*
 * Takes a file's flock through a descriptor opened here, which the system treats as another holder
 * even inside one process; closing that descriptor gives the lock back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>

#include "tests/host/HeldLock.h"

namespace {

// Undoes the shift by one: a stored 1 is descriptor 0.
int DescriptorOf(void* hFile) noexcept {
    return static_cast<int>(reinterpret_cast<intptr_t>(hFile)) - 1;
}

}  // namespace

CHeldLock::CHeldLock(const std::string& strPath, bool bExclusive) {
    int hFile = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(hFile, 0) << strPath;
    if (hFile < 0) return;
    EXPECT_EQ(::flock(hFile, (bExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB), 0) << strPath;
    // Kept one up, so that a null handle is no descriptor.
    m_hFile = reinterpret_cast<void*>(static_cast<intptr_t>(hFile) + 1);
}

void CHeldLock::Release() noexcept {
    // Nulling the handle afterwards makes a second call, such as the destructor's, do nothing.
    if (m_hFile != nullptr) ::close(DescriptorOf(m_hFile));
    m_hFile = nullptr;
}

bool CHeldLock::IsFree(const std::string& strPath) {
    int hFile = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(hFile, 0) << strPath;
    bool bFree = ::flock(hFile, LOCK_SH | LOCK_NB) == 0;
    ::close(hFile);
    return bFree;
}
