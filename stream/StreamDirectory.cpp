#include "stream/StreamDirectory.h"

#include <cstring>
#include <new>

#include "sorvel/StoreFormat.h"
#include "stream/NamedStream.h"

namespace {

// The sign of memcmp over nCount bytes, without a call for the short runs that names
// are. Words are loaded so that their first byte is the most significant, and one
// unsigned comparison orders them; the last word of a run overlaps the one before it
// rather than falling back to single bytes (the overlap is equal by then).
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
template <typename T>
inline int CompareWord(const char* pchA, const char* pchB, int* pnResult) noexcept {
    T nA;
    T nB;
    std::memcpy(&nA, pchA, sizeof nA);
    std::memcpy(&nB, pchB, sizeof nB);
    if (nA == nB) return 0;
    if constexpr (sizeof(T) == 8) {
        *pnResult = __builtin_bswap64(nA) < __builtin_bswap64(nB) ? -1 : 1;
    } else {
        *pnResult = __builtin_bswap32(nA) < __builtin_bswap32(nB) ? -1 : 1;
    }
    return 1;
}

inline int CompareBytes(const char* pchA, const char* pchB, size_t nCount) noexcept {
    int nResult = 0;
    if (nCount >= 8) {
        size_t i = 0;
        for (;;) {
            if (CompareWord<uint64_t>(pchA + i, pchB + i, &nResult)) return nResult;
            i += 8;
            if (i >= nCount) return 0;
            if (nCount - i < 8) i = nCount - 8;
        }
    }
    if (nCount >= 4) {
        if (CompareWord<uint32_t>(pchA, pchB, &nResult)) return nResult;
        CompareWord<uint32_t>(pchA + nCount - 4, pchB + nCount - 4, &nResult);
        return nResult;
    }
    for (size_t i = 0; i < nCount; ++i) {
        int nDiff = static_cast<unsigned char>(pchA[i]) - static_cast<unsigned char>(pchB[i]);
        if (nDiff != 0) return nDiff;
    }
    return 0;
}
#else
inline int CompareBytes(const char* pchA, const char* pchB, size_t nCount) noexcept {
    return std::memcmp(pchA, pchB, nCount);
}
#endif

// Orders a probe against a node's key as strcmp orders their NUL-terminated texts.
// nProbe is strlen(pszProbe). Comparing one byte past the shorter length gives the same
// sign as strcmp: the probe's text ends at its terminator, and a key with a 0 byte
// inside (a loaded name can have one) differs from the probe at that byte or before it,
// or matches it there exactly when the probe ends there too.
inline int CompareKeys(const char* pszProbe, size_t nProbe, const CStreamNode* pNode) noexcept {
    const CString& strKey = pNode->GetKey();
    size_t nKey = strKey.GetLength();
    return CompareBytes(pszProbe, strKey.GetString(), (nProbe < nKey ? nProbe : nKey) + 1);
}

}  // namespace

void CStreamDirectory::CEntryDeleter::operator()(CStreamNode* pNode) const noexcept {
    DestroyNode(pNode);
}

CStreamNode* CStreamDirectory::MakeNode(int32_t nVersion, uint32_t nLent, const char* pszName) {
    void* pBlock = ::operator new(sizeof(CStreamNode) + nLent, std::nothrow);
    if (pBlock == nullptr) return nullptr;
    if (pszName == nullptr) return new (pBlock) CStreamNode(nVersion);
    // The name is made straight into the node; a copy that cannot be had frees the node.
    try {
        return new (pBlock) CStreamNode(CString(pszName), nVersion);
    } catch (...) {
        ::operator delete(pBlock);
        throw;
    }
}

void CStreamDirectory::DestroyNode(CStreamNode* pNode) noexcept {
    if (pNode == nullptr) return;
    uint32_t nOffset = pNode->m_nBlockOffset;
    pNode->~CStreamNode();
    if (nOffset == 0) {
        ::operator delete(pNode);
    } else {
        CEntryBlock::Of(pNode, nOffset)->Release();
    }
}

CStreamDirectory::CEntryPtr CStreamDirectory::MakeEntry(int32_t nVersion,
                                                        uint32_t nRecordSize) noexcept {
    static_assert(sizeof(CStreamNode) + kLentRecordLimit <= CEntryBlock::kMaxPiece,
                  "an entry with its lent bytes fits in a block");
    // The index's room first: a load counts its allocations as the entry's.
    if (!m_index.Reserve(static_cast<size_t>(m_nCount) + 1)) return CEntryPtr();
    bool bLends = nRecordSize <= kLentRecordLimit;
    uint32_t nLent = bLends ? nRecordSize : 0;
    uint32_t nBytes = static_cast<uint32_t>(sizeof(CStreamNode)) + nLent;
    uint32_t nOffset = 0;
    void* pMemory = m_pBlock != nullptr ? m_pBlock->Carve(nBytes, &nOffset) : nullptr;
    if (pMemory == nullptr) {
        // The block is full (or there is none yet): a fresh one takes its place, and the
        // old one lives on with the entries carved from it.
        CEntryBlock* pFresh = CEntryBlock::Make();
        if (pFresh == nullptr) return CEntryPtr();
        if (m_pBlock != nullptr) m_pBlock->Release();
        m_pBlock = pFresh;
        pMemory = m_pBlock->Carve(nBytes, &nOffset);
        assert(pMemory != nullptr);
    }
    CStreamNode* pNode = new (pMemory) CStreamNode(nVersion);
    pNode->m_nBlockOffset = nOffset;
    if (bLends) pNode->m_stream.LendForFill(LentBytes(pNode), nLent);
    return CEntryPtr(pNode);
}

CNamedStream* CStreamDirectory::Find(const char* pszName) const noexcept {
    size_t nName = std::strlen(pszName);
    CStreamNode* pNode = m_index.Find(pszName, nName, CNameIndex::Hash(pszName, nName));
    return pNode != nullptr ? &pNode->m_stream : nullptr;
}

CStreamNode* CStreamDirectory::DescendBelow(const char* pszKey, size_t nKey, CPath& path,
                                            int nFrom) noexcept {
    // The depth stays in a register: stored through path at each step, it would wait
    // for the step's own stores.
    CStreamNode** pLink = path.apLinks[nFrom];
    int nDepth = nFrom;
    while (*pLink != nullptr) {
        CStreamNode* pNode = *pLink;
        // Both children are asked for while this node's key is compared: the next step
        // reads one of them, and at this depth it is seldom in the cache.
        PrefetchChildren(pNode);
        int nCmp = CompareKeys(pszKey, nKey, pNode);
        if (nCmp == 0) {
            path.nDepth = nDepth;
            return pNode;
        }
        assert(nDepth < kMaxDepth);
        path.apLinks[nDepth] = pLink;
        path.abRight[nDepth] = nCmp > 0;
        ++nDepth;
        pLink = nCmp < 0 ? &pNode->m_pLeft : &pNode->m_pRight;
    }
    // The empty link itself closes the path.
    path.apLinks[nDepth] = pLink;
    path.nDepth = nDepth;
    return nullptr;
}

int CStreamDirectory::LinkAt(const CPath& path, CStreamNode* pNode) noexcept {
    *path.apLinks[path.nDepth] = pNode;
    // Up from the new leaf: each ancestor leans towards the side that grew; one that
    // comes to balance, or is rotated back to it, ends the growth.
    for (int i = path.nDepth - 1; i >= 0; --i) {
        CStreamNode*& link = *path.apLinks[i];
        link->m_nBalance += path.abRight[i] ? 1 : -1;
        if (link->m_nBalance == 0) break;
        if (link->m_nBalance == 2 || link->m_nBalance == -2) {
            Rebalance(link);
            return i;
        }
    }
    return path.nDepth;
}

CNamedStream* CStreamDirectory::FindOrCreate(const char* pszName, bool* pbCreated) {
    CFinger finger;
    return FindOrCreate(pszName, pbCreated, finger);
}

CNamedStream* CStreamDirectory::FindOrCreate(const char* pszName, bool* pbCreated,
                                             CFinger& finger) {
    size_t nName = std::strlen(pszName);
    uint64_t nHash = CNameIndex::Hash(pszName, nName);
    *pbCreated = false;
    if (CStreamNode* pFound = m_index.Find(pszName, nName, nHash)) return &pFound->m_stream;
    // Everything is had before the tree changes, in the order the failure rules count
    // it: the entry (with the index's room) and its buffer, which lies behind the node
    // in the same allocation; then its name.
    if (!m_index.Reserve(static_cast<size_t>(m_nCount) + 1)) return nullptr;
    CEntryPtr pEntry(
        MakeNode(sorvel::format::kNewStreamVersion, sorvel::format::kNewStreamCapacity, pszName));
    if (!pEntry) return nullptr;
    pEntry->m_stream.LendBuffer(LentBytes(pEntry.get()), sorvel::format::kNewStreamCapacity);
    CPath& path = finger.m_path;
    DescendBelow(pszName, nName, path, Climb(finger, pszName, nName));
    CStreamNode* pNode = pEntry.release();
    path.nDepth = LinkAt(path, pNode);
    finger.m_bValid = true;
    m_index.Add(pNode, nHash);
    ++m_nCount;
    *pbCreated = true;
    return &pNode->m_stream;
}

int CStreamDirectory::Climb(CFinger& finger, const char* pszKey, size_t nKey) const noexcept {
    CPath& path = finger.m_path;
    if (!finger.m_bValid) {
        path.apLinks[0] = const_cast<CStreamNode**>(&m_pRoot);
        return 0;
    }
    // Up from the last insertion's subtree to the smallest one whose key range holds the
    // key. Only the nearest ancestor on each side bounds a subtree (those above it bound
    // it less tightly), so a node is compared only when it is the first one met on its
    // side since the candidate last moved up. bLow and bHigh say that the candidate's
    // bound on that side is known to hold.
    int nFrom = path.nDepth;
    bool bLow = false;
    bool bHigh = false;
    for (int j = nFrom - 1; j >= 0 && !(bLow && bHigh); --j) {
        bool bRight = path.abRight[j];
        if (bRight ? bLow : bHigh) continue;
        int nCmp = CompareKeys(pszKey, nKey, *path.apLinks[j]);
        if (nCmp == 0) return j;
        if ((nCmp > 0) == bRight) {
            (bRight ? bLow : bHigh) = true;
            continue;
        }
        // The key lies on the other side of this node, which becomes the candidate. On
        // the side the key lies, this node's own bound holds (the key is beyond the
        // node, which is inside that bound); the other side is still to be checked.
        nFrom = j;
        bLow = !bRight;
        bHigh = bRight;
    }
    return nFrom;
}

bool CStreamDirectory::Insert(CEntryPtr& pEntry) noexcept {
    CFinger finger;
    return Insert(pEntry, finger);
}

bool CStreamDirectory::Insert(CEntryPtr& pEntry, CFinger& finger) noexcept {
    const char* pszKey = pEntry->GetKey().GetString();
    uint64_t nHash = CNameIndex::Hash(pszKey, std::strlen(pszKey));
    // The descent finds a stream to replace as well as the index would, and the index's
    // slot comes into the cache meanwhile, for the Add below.
    m_index.Prefetch(nHash);
    return Insert(pEntry, finger, nHash);
}

bool CStreamDirectory::Insert(CEntryPtr& pEntry, CFinger& finger, uint64_t nHash) noexcept {
    CStreamNode* pNode = pEntry.release();
    const char* pszKey = pNode->GetKey().GetString();
    size_t nKey = std::strlen(pszKey);
    assert(nHash == CNameIndex::Hash(pszKey, nKey));
    CPath& path = finger.m_path;
    int nFrom = Climb(finger, pszKey, nKey);
    CStreamNode* pOld = DescendBelow(pszKey, nKey, path, nFrom);
    bool bReplaced = pOld != nullptr;
    if (bReplaced) {
        // The old stream is removed and the new one inserted as two steps, which may
        // shape the tree otherwise than putting the new stream in the old one's place.
        m_index.Remove(pOld, nHash);
        bool bRemoved = false;
        RemoveNamed(m_pRoot, pszKey, nKey, bRemoved);
        Descend(pszKey, nKey, path);
    } else {
        ++m_nCount;
    }
    path.nDepth = LinkAt(path, pNode);
    finger.m_bValid = true;
    m_index.Add(pNode, nHash);
    return bReplaced;
}

bool CStreamDirectory::Remove(const char* pszName) noexcept {
    size_t nName = std::strlen(pszName);
    uint64_t nHash = CNameIndex::Hash(pszName, nName);
    CStreamNode* pNode = m_index.Find(pszName, nName, nHash);
    // A name that is not there costs one probe; one that is still needs the descent,
    // which rebalances the path it took.
    if (pNode == nullptr) return false;
    m_index.Remove(pNode, nHash);
    bool bRemoved = false;
    RemoveNamed(m_pRoot, pszName, nName, bRemoved);
    assert(bRemoved);
    --m_nCount;
    return true;
}

void CStreamDirectory::Clear() noexcept {
    FreeTree(m_pRoot);
    m_pRoot = nullptr;
    m_nCount = 0;
    m_index.Empty();
    if (m_pBlock != nullptr) m_pBlock->Release();
    m_pBlock = nullptr;
}

void CStreamDirectory::RotateLeft(CStreamNode*& link) noexcept {
    CStreamNode* pA = link;
    CStreamNode* pR = pA->m_pRight;
    pA->m_pRight = pR->m_pLeft;
    pR->m_pLeft = pA;
    link = pR;
}

void CStreamDirectory::RotateRight(CStreamNode*& link) noexcept {
    CStreamNode* pA = link;
    CStreamNode* pL = pA->m_pLeft;
    pA->m_pLeft = pL->m_pRight;
    pL->m_pRight = pA;
    link = pL;
}

void CStreamDirectory::Rebalance(CStreamNode*& link) noexcept {
    CStreamNode* pA = link;
    if (pA->m_nBalance == 2) {
        CStreamNode* pR = pA->m_pRight;
        if (pR->m_nBalance == 1) {
            RotateLeft(link);
            pR->m_nBalance = 0;
            pA->m_nBalance = 0;
        } else if (pR->m_nBalance == -1) {
            CStreamNode* pG = pR->m_pLeft;
            int8_t nG = pG->m_nBalance;
            RotateRight(pA->m_pRight);
            RotateLeft(link);
            pG->m_nBalance = 0;
            pA->m_nBalance = nG == 1 ? -1 : 0;
            pR->m_nBalance = nG == -1 ? 1 : 0;
        } else {  // only a removal leaves the heavier child balanced
            RotateLeft(link);
            pR->m_nBalance = -1;
            pA->m_nBalance = 1;
        }
    } else if (pA->m_nBalance == -2) {
        CStreamNode* pL = pA->m_pLeft;
        if (pL->m_nBalance == -1) {
            RotateRight(link);
            pL->m_nBalance = 0;
            pA->m_nBalance = 0;
        } else if (pL->m_nBalance == 1) {
            CStreamNode* pG = pL->m_pRight;
            int8_t nG = pG->m_nBalance;
            RotateLeft(pA->m_pLeft);
            RotateRight(link);
            pG->m_nBalance = 0;
            pL->m_nBalance = nG == 1 ? -1 : 0;
            pA->m_nBalance = nG == -1 ? 1 : 0;
        } else {
            RotateRight(link);
            pL->m_nBalance = 1;
            pA->m_nBalance = -1;
        }
    }
}

int CStreamDirectory::RemoveLeftmost(CStreamNode*& link, CStreamNode*& pLeftmost) noexcept {
    CStreamNode* pP = link;
    if (pP->m_pLeft == nullptr) {
        pLeftmost = pP;
        link = pP->m_pRight;
        return 1;
    }
    if (RemoveLeftmost(pP->m_pLeft, pLeftmost) == 0) return 0;
    ++pP->m_nBalance;
    Rebalance(link);
    return link->m_nBalance == 0 ? 1 : 0;
}

int CStreamDirectory::RemoveNamed(CStreamNode*& link, const char* pszName, size_t nName,
                                  bool& bRemoved) noexcept {
    CStreamNode* pN = link;
    if (pN == nullptr) return 0;
    int nCmp = CompareKeys(pszName, nName, pN);
    if (nCmp < 0) {
        if (RemoveNamed(pN->m_pLeft, pszName, nName, bRemoved) == 0) return 0;
        ++pN->m_nBalance;
    } else if (nCmp > 0) {
        if (RemoveNamed(pN->m_pRight, pszName, nName, bRemoved) == 0) return 0;
        --pN->m_nBalance;
    } else {
        bRemoved = true;
        if (pN->m_pLeft == nullptr || pN->m_pRight == nullptr) {
            link = pN->m_pLeft == nullptr ? pN->m_pRight : pN->m_pLeft;
            DestroyNode(pN);
            return 1;
        }
        // Two children: the in-order successor's key moves up into N's place. The
        // successor's whole node takes that place, with N's children and balance, so
        // that its stream does not move; N goes.
        CStreamNode* pS = nullptr;
        int bShorter = RemoveLeftmost(pN->m_pRight, pS);
        pS->m_pLeft = pN->m_pLeft;
        pS->m_pRight = pN->m_pRight;
        pS->m_nBalance = pN->m_nBalance;
        link = pS;
        DestroyNode(pN);
        if (bShorter == 0) return 0;
        --pS->m_nBalance;
    }
    Rebalance(link);
    return link->m_nBalance == 0 ? 1 : 0;
}

void CStreamDirectory::FreeTree(CStreamNode* pNode) noexcept {
    // Each subtree before its head.
    if (pNode == nullptr) return;
    FreeTree(pNode->m_pLeft);
    FreeTree(pNode->m_pRight);
    DestroyNode(pNode);
}
