/*
 * Keeps a multiplicative hash table that finds a store by its address and chains collisions
 * through links inside the stores. Insert and Remove both reach a chain through BucketOf, which
 * relies on m_nShift matching m_nBuckets. Insert may call Grow first. The table owns the bucket
 * array alone and leaves the stores to its caller.
 */
#include "module/StoreIndex.h"

#include <new>

namespace {

// 2^64 divided by the golden ratio: multiplying by it spreads the address's low,
// allocator-aligned bits over the top bits that pick a bucket.
constexpr uint64_t kGoldenMultiplier = 0x9E3779B97F4A7C15ull;

// Rounds up to a power of two: 64 buckets take 6 bits, so the shift is 58 and the hash yields 0 to
// 63.
int ShiftFor(size_t nBuckets) noexcept {
    int nBits = 0;
    while ((size_t{1} << nBits) < nBuckets) ++nBits;
    return 64 - nBits;
}

}  // namespace

CStoreIndex::CStoreIndex()
    : m_ppBuckets(new CRegisteredStore* [kFirstBuckets] {}),
      m_nBuckets(kFirstBuckets),
      m_nShift(ShiftFor(kFirstBuckets)) {}

CStoreIndex::~CStoreIndex() {
    delete[] m_ppBuckets;
}

size_t CStoreIndex::BucketOf(const OVSorvel* pAddress) const noexcept {
    uint64_t nKey = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pAddress));
    return static_cast<size_t>((nKey * kGoldenMultiplier) >> m_nShift);
}

void CStoreIndex::Insert(CRegisteredStore* pStore) noexcept {
    // Growing must come before pHead is taken, since it replaces the array. With 64 buckets the
    // 129th store triggers it; after a failed Grow the next insertion tries again.
    if (m_nCount >= 2 * m_nBuckets) Grow();
    CRegisteredStore*& pHead = m_ppBuckets[BucketOf(pStore->GetAddress())];
    pStore->SetNext(pHead);
    pHead = pStore;
    ++m_nCount;
}

CRegisteredStore* CStoreIndex::Remove(const OVSorvel* pAddress) noexcept {
    CRegisteredStore*& pHead = m_ppBuckets[BucketOf(pAddress)];
    CRegisteredStore* pPrevious = nullptr;
    for (CRegisteredStore* pStore = pHead; pStore != nullptr; pStore = pStore->GetNext()) {
        if (pStore->GetAddress() != pAddress) {
            pPrevious = pStore;
            continue;
        }
        if (pPrevious == nullptr)
            pHead = pStore->GetNext();
        else
            pPrevious->SetNext(pStore->GetNext());
        pStore->SetNext(nullptr);
        --m_nCount;
        return pStore;
    }
    return nullptr;
}

void CStoreIndex::Grow() noexcept {
    size_t nBuckets = 2 * m_nBuckets;
    CRegisteredStore** ppBuckets = new (std::nothrow) CRegisteredStore* [nBuckets] {};
    if (ppBuckets == nullptr) return;
    CRegisteredStore** ppOld = m_ppBuckets;
    size_t nOld = m_nBuckets;
    m_ppBuckets = ppBuckets;
    m_nBuckets = nBuckets;
    m_nShift = ShiftFor(nBuckets);
    for (size_t b = 0; b < nOld; ++b) {
        CRegisteredStore* pStore = ppOld[b];
        while (pStore != nullptr) {
            // SetNext below overwrites the link, so the rest of the old chain has to be saved
            // first.
            CRegisteredStore* pNext = pStore->GetNext();
            CRegisteredStore*& pHead = m_ppBuckets[BucketOf(pStore->GetAddress())];
            pStore->SetNext(pHead);
            pHead = pStore;
            pStore = pNext;
        }
    }
    delete[] ppOld;
}
