// clang-format off
#include <windows.h>
// clang-format on
#include <gtest/gtest.h>

#include <string>

#include "tests/host/HeldLock.h"

namespace {

// The byte every host locks, far past any store file's end: the contract between the
// hosts of one file, pinned here rather than taken from the library.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

std::wstring Wide(const std::string& str) {
    // The first call only measures. Given -1 as the length it counts the closing null too, so "ab"
    // gives 3 and the string is cut to 2 after the second call has filled it.
    int n = ::MultiByteToWideChar(CP_UTF8, 0, str.c_str(), -1, nullptr, 0);
    std::wstring wstr(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, str.c_str(), -1, &wstr[0], n);
    wstr.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
    return wstr;
}

HANDLE Open(const std::string& strPath) {
    // Sharing reads, writes and deletion leaves the byte lock, not this open handle, as what
    // stands in another host's way.
    HANDLE hFile = ::CreateFileW(Wide(strPath).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(hFile, INVALID_HANDLE_VALUE) << strPath << ": error " << ::GetLastError();
    return hFile;
}

bool TryLock(HANDLE hFile, bool bExclusive) {
    OVERLAPPED overlapped = {};
    // One byte is locked, at 0x7FFFFFFF in the high half of the offset and 0 in the low; Windows
    // allows a lock past the end of a file.
    overlapped.OffsetHigh = kLockOffsetHigh;
    DWORD nFlags = LOCKFILE_FAIL_IMMEDIATELY | (bExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    return ::LockFileEx(hFile, nFlags, 0, 1, 0, &overlapped) != 0;
}

}  // namespace

CHeldLock::CHeldLock(const std::string& strPath, bool bExclusive) {
    HANDLE hFile = Open(strPath);
    // m_hFile stays null, so Release has nothing to close.
    if (hFile == INVALID_HANDLE_VALUE) return;
    EXPECT_TRUE(TryLock(hFile, bExclusive)) << strPath;
    m_hFile = hFile;
}

void CHeldLock::Release() noexcept {
    if (m_hFile != nullptr) ::CloseHandle(m_hFile);
    m_hFile = nullptr;
}

bool CHeldLock::IsFree(const std::string& strPath) {
    HANDLE hFile = Open(strPath);
    bool bFree = hFile != INVALID_HANDLE_VALUE && TryLock(hFile, false);
    if (hFile != INVALID_HANDLE_VALUE) ::CloseHandle(hFile);
    return bFree;
}
