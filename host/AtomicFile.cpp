#include "sorvel/AtomicFile.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <random>

// The names of temporary files, which every host on every system gives alike, and the
// end of a save. Making, committing and discarding them is the system's:
// AtomicFilePosix.cpp, AtomicFileWin32.cpp.

namespace {

// Keeps a temporary name within the usual 255-byte limit for a name: "." + 200 +
// ".sorvel-" + 6.
constexpr size_t kMaxBaseInTempName = 200;
constexpr char kTempMarker[] = ".sorvel-";

// FNV-1a: only tells long names apart, nothing depends on its strength.
uint64_t NameHash(const std::string& str) {
    uint64_t nHash = 14695981039346656037ull;
    for (unsigned char c : str) nHash = (nHash ^ c) * 1099511628211ull;
    return nHash;
}

// kTempSuffixLength letters and digits, different in each process and each call.
std::string RandomSuffix() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static thread_local std::minstd_rand random([] {
        std::random_device device;
        return device() ^
               static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
    }());
    std::string str;
    for (size_t i = 0; i < CAtomicFile::kTempSuffixLength; ++i)
        str += kLetters[random() % (sizeof kLetters - 1)];
    return str;
}

}  // namespace

std::string CAtomicFile::TempNamePrefix(const std::string& strName) {
    std::string strBase = CStorePath::NameOf(strName);
    if (strBase.size() > kMaxBaseInTempName) {
        static const char kHex[] = "0123456789abcdef";
        uint64_t nHash = NameHash(strBase);
        strBase.resize(kMaxBaseInTempName - 17);
        strBase += '~';
        for (int nShift = 60; nShift >= 0; nShift -= 4) strBase += kHex[(nHash >> nShift) & 0xF];
    }
    return "." + strBase + kTempMarker;
}

std::string CAtomicFile::NewTempName(const std::string& strName) {
    return TempNamePrefix(strName) + RandomSuffix();
}

bool CAtomicFile::IsTempNameOf(const std::string& strName, const std::string& strTarget) {
    const std::string strPrefix = TempNamePrefix(strTarget);
    if (strName.size() != strPrefix.size() + kTempSuffixLength ||
        strName.compare(0, strPrefix.size(), strPrefix) != 0)
        return false;
    for (size_t i = strPrefix.size(); i < strName.size(); ++i) {
        if (std::isalnum(static_cast<unsigned char>(strName[i])) == 0) return false;
    }
    return true;
}

CAtomicFile::~CAtomicFile() {
    if (!m_bInPlace) {
        Discard();
        return;
    }
    if (m_hLock >= 0) ::close(m_hLock);
}

int CAtomicFile::ReleaseLock() noexcept {
    if (!m_bInPlace) return -1;
    int hLock = m_hLock;
    m_hLock = -1;
    return hLock;
}
