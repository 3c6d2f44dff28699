// CDynBag<T>: an indexed sequence that only grows, in blocks that never move.
//
// Element i lives at position i % m_nBlockSize of block i / m_nBlockSize. A block of
// m_nBlockSize elements is allocated when the count reaches a multiple of the block
// size, so stored elements never move and growing never copies them; the block
// addresses are kept in a CBag. The block bag owns its blocks, not what its elements
// point to: destroying it, or RemoveAll, releases the blocks without destroying the
// elements, which is why T must be trivially destructible (a pointer, in practice).
//
// ElementAt REQUIRES 0 <= i < GetCount(). A block that cannot be allocated raises
// std::bad_alloc and leaves the block bag as it was.
#ifndef SORVEL_CONTAINERS_DYNBAG_H
#define SORVEL_CONTAINERS_DYNBAG_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "containers/Bag.h"

template <typename T>
class CDynBag {
    static_assert(std::is_trivially_destructible_v<T>, "a block bag never destroys its elements");

public:
    // REQUIRES: nBlockSize > 0.
    explicit CDynBag(int32_t nBlockSize) : m_nBlockSize(nBlockSize), m_nCount(0) {}
    CDynBag(const CDynBag&) = delete;
    CDynBag& operator=(const CDynBag&) = delete;

    // The operations are virtual, in this order, as the block bag has always had them.
    virtual ~CDynBag() { ReleaseBlocks(); }
    virtual int32_t GetCount() const { return m_nCount; }
    // Empties the block bag and releases its blocks; the next Add returns 0.
    virtual void RemoveAll() {
        ReleaseBlocks();
        m_blocks.RemoveAll();
        m_nCount = 0;
    }
    // Stores x as element GetCount() and returns its index.
    virtual int32_t Add(const T& x) {
        int32_t b = m_nCount / m_nBlockSize;
        int32_t p = m_nCount % m_nBlockSize;
        if (p == 0) {
            T* pBlock =
                static_cast<T*>(::operator new(sizeof(T) * static_cast<size_t>(m_nBlockSize)));
            try {
                m_blocks.Add(pBlock);
            } catch (...) {
                ::operator delete(pBlock);
                throw;
            }
        }
        new (m_blocks.ElementAt(b) + p) T(x);
        return m_nCount++;
    }
    virtual T& ElementAt(int32_t i) {
        return m_blocks.ElementAt(i / m_nBlockSize)[i % m_nBlockSize];
    }

    // The number of blocks allocated.
    int32_t GetBlockCount() const { return m_blocks.GetCount(); }

private:
    void ReleaseBlocks() noexcept {
        for (int32_t b = 0; b < m_blocks.GetCount(); ++b) {
            T*& pBlock = m_blocks.ElementAt(b);
            if (pBlock != nullptr) {
                ::operator delete(pBlock);
                pBlock = nullptr;
            }
        }
    }

    CBag<T*> m_blocks;     // block addresses, in the order they were allocated
    int32_t m_nBlockSize;  // elements per block, fixed at construction
    int32_t m_nCount;      // elements stored
};

#endif  // SORVEL_CONTAINERS_DYNBAG_H
