#include "stream/NameIndex.h"

#include <cstring>
#include <new>

namespace {

// Odd constants with their bits spread evenly; any such would do.
constexpr uint64_t kPrime0 = 0x9e3779b97f4a7c15ull;
constexpr uint64_t kPrime1 = 0xc2b2ae3d27d4eb4full;
constexpr uint64_t kPrime2 = 0x165667b19e3779f9ull;

inline uint64_t Load64(const char* pch) noexcept {
    uint64_t n;
    std::memcpy(&n, pch, sizeof n);
    return n;
}

inline uint64_t Load32(const char* pch) noexcept {
    uint32_t n;
    std::memcpy(&n, pch, sizeof n);
    return n;
}

// Folds the full product of a and b into 64 bits: every input bit reaches the middle
// of the product, and the fold brings the high half down to the low bits that pick a
// slot.
inline uint64_t Mix(uint64_t a, uint64_t b) noexcept {
#if defined(__SIZEOF_INT128__)
    unsigned __int128 n = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(n) ^ static_cast<uint64_t>(n >> 64);
#else
    uint64_t n = a * (b | 1);
    return n ^ (n >> 29) ^ (a >> 32) * (b >> 32);
#endif
}

}  // namespace

uint64_t CNameIndex::Hash(const char* pch, size_t nName) noexcept {
    uint64_t nSeed = kPrime0 ^ nName;
    uint64_t a;
    uint64_t b;
    if (nName <= 16) {
        if (nName >= 8) {
            a = Load64(pch);
            b = Load64(pch + nName - 8);
        } else if (nName >= 4) {
            a = Load32(pch) << 32 | Load32(pch + nName - 4);
            b = 0;
        } else if (nName > 0) {
            const unsigned char* pb = reinterpret_cast<const unsigned char*>(pch);
            a = static_cast<uint64_t>(pb[0]) << 16 | static_cast<uint64_t>(pb[nName >> 1]) << 8 |
                pb[nName - 1];
            b = 0;
        } else {
            a = 0;
            b = 0;
        }
    } else {
        size_t i = 0;
        for (; nName - i > 16; i += 16) {
            nSeed = Mix(Load64(pch + i) ^ kPrime1, Load64(pch + i + 8) ^ nSeed);
        }
        a = Load64(pch + nName - 16);
        b = Load64(pch + nName - 8);
    }
    return Mix(Mix(a ^ kPrime1, b ^ nSeed) ^ kPrime2, nSeed ^ kPrime1);
}

CStreamNode* CNameIndex::Find(const char* pszName, size_t nName, uint64_t nHash) const noexcept {
    if (m_ppSlots == nullptr) return nullptr;
    uint32_t nTag = TagOf(nHash);
    for (size_t i = nTag & m_nMask;; i = (i + 1) & m_nMask) {
        uint32_t nSlotTag = m_pnTags[i];
        if (nSlotTag == 0) return nullptr;
        if (nSlotTag != nTag) continue;
        CStreamNode* pNode = m_ppSlots[i];
        // The key holds GetLength() + 1 bytes, its terminator last; the probe's text
        // matches when it runs up to a 0 byte of the key, so a key with a 0 byte inside
        // is found by the text before it.
        const CString& strKey = pNode->GetKey();
        if (nName <= strKey.GetLength() && std::memcmp(strKey.GetString(), pszName, nName + 1) == 0)
            return pNode;
    }
}

size_t CNameIndex::CapacityFor(size_t nCount) noexcept {
    size_t nCapacity = kMinCapacity;
    while (nCapacity - nCapacity / 8 < nCount) nCapacity *= 2;
    return nCapacity;
}

size_t CNameIndex::TableBytesFor(size_t nCount) noexcept {
    return CapacityFor(nCount) * kSlotBytes;
}

bool CNameIndex::Reserve(size_t nCount) noexcept {
    size_t nOld = GetCapacity();
    if (nCount <= nOld - nOld / 8) return true;
    size_t nNew = CapacityFor(nCount);
    if (nNew > SIZE_MAX / kSlotBytes) return false;
    void* pBlock = ::operator new(nNew* kSlotBytes, std::nothrow);
    if (pBlock == nullptr) return false;
    CStreamNode** ppSlots = static_cast<CStreamNode**>(pBlock);
    uint32_t* pnTags = reinterpret_cast<uint32_t*>(ppSlots + nNew);
    std::memset(pnTags, 0, nNew * sizeof *pnTags);
    size_t nMask = nNew - 1;
    // Every node moves to its place in the larger table by its tag, which holds the bits
    // that place it: growing reads the table alone, never a node.
    for (size_t i = 0; i < nOld; ++i) {
        uint32_t nTag = m_pnTags[i];
        if (nTag == 0) continue;
        size_t j = nTag & nMask;
        while (pnTags[j] != 0) j = (j + 1) & nMask;
        pnTags[j] = nTag;
        ppSlots[j] = m_ppSlots[i];
    }
    ::operator delete(m_ppSlots);
    m_ppSlots = ppSlots;
    m_pnTags = pnTags;
    m_nMask = nMask;
    return true;
}

void CNameIndex::Add(CStreamNode* pNode, uint64_t nHash) noexcept {
    uint32_t nTag = TagOf(nHash);
    size_t i = nTag & m_nMask;
    while (m_pnTags[i] != 0) i = (i + 1) & m_nMask;
    m_pnTags[i] = nTag;
    m_ppSlots[i] = pNode;
    ++m_nCount;
}

void CNameIndex::Remove(const CStreamNode* pNode, uint64_t nHash) noexcept {
    size_t i = TagOf(nHash) & m_nMask;
    while (m_pnTags[i] == 0 || m_ppSlots[i] != pNode) i = (i + 1) & m_nMask;
    // The hole at i is filled by the first later node of the run that may sit there (its
    // home lies at or before the hole, counting round the table), and so on to the end
    // of the run, so no lookup meets an empty slot before its node.
    for (size_t j = (i + 1) & m_nMask; m_pnTags[j] != 0; j = (j + 1) & m_nMask) {
        size_t nHome = m_pnTags[j] & m_nMask;
        if (((j - nHome) & m_nMask) >= ((j - i) & m_nMask)) {
            m_pnTags[i] = m_pnTags[j];
            m_ppSlots[i] = m_ppSlots[j];
            i = j;
        }
    }
    m_pnTags[i] = 0;
    --m_nCount;
}

void CNameIndex::Clear() noexcept {
    ::operator delete(m_ppSlots);
    m_ppSlots = nullptr;
    m_pnTags = nullptr;
    m_nMask = 0;
    m_nCount = 0;
}

void CNameIndex::Empty() noexcept {
    if (GetCapacity() > kKeptCapacity) {
        Clear();
        return;
    }
    if (m_pnTags != nullptr) std::memset(m_pnTags, 0, GetCapacity() * sizeof *m_pnTags);
    m_nCount = 0;
}
