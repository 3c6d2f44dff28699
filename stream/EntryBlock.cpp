/*
 * Hands out aligned pieces from the front of a fixed-size block and frees the whole block when its
 * reference count reaches zero.
 */
#include "stream/EntryBlock.h"

#include <new>

static_assert(CEntryBlock::kMaxPiece <= CEntryBlock::kSize / 2,
              "a piece of the largest size fits in a fresh block");

CEntryBlock* CEntryBlock::Make() noexcept {
    void* pMemory = ::operator new(kSize, std::nothrow);
    return pMemory != nullptr ? new (pMemory) CEntryBlock() : nullptr;
}

void* CEntryBlock::Carve(uint32_t nBytes, uint32_t* pnOffset) noexcept {
    uint32_t nRounded = (nBytes + kAlignment - 1) / kAlignment * kAlignment;
    // Testing nBytes itself also rejects sizes so near the 32-bit limit that rounding up wraps
    // nRounded to a small number.
    if (nBytes > kMaxPiece || nRounded > kSize - m_nUsed) return nullptr;
    *pnOffset = m_nUsed;
    m_nUsed += nRounded;
    ++m_nReferences;
    return reinterpret_cast<unsigned char*>(this) + *pnOffset;
}

void CEntryBlock::Release() noexcept {
    if (--m_nReferences != 0) return;
    this->~CEntryBlock();
    ::operator delete(this);
}
