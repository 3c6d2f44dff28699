// Calling an interface slot by its index, as a host compiled separately does.
//
// A host built from another copy of sorvel.h knows an object only by its table of
// operations: the first word of the object points to it, slot i is its i-th entry, and
// each entry is called with the object as its first argument, in the slots' calling
// convention (SORVEL_SLOTCALL: thiscall on 32-bit Windows). TSlot<i, Sig> makes
// exactly that call with the signature Sig, so a test written with these fails when a
// slot moves or changes its value types, whatever the header now says.
#ifndef SORVEL_TESTS_MODULE_SLOTCALL_H
#define SORVEL_TESTS_MODULE_SLOTCALL_H

#include <cstddef>
#include <cstring>

#include "sorvel/sorvel_c.h"

template <size_t nSlot, typename Sig>
struct TSlot;

template <size_t nSlot, typename R, typename... TArgs>
struct TSlot<nSlot, R(TArgs...)> {
    static constexpr size_t kIndex = nSlot;
    // The member function type that the slot's declaration in class C must have.
    template <typename C>
    using Member = R (C::*)(TArgs...);

    static R Call(void* pObject, TArgs... args) {
        void* const* pTable;
        std::memcpy(&pTable, pObject, sizeof pTable);
        R(SORVEL_SLOTCALL * pfn)(void*, TArgs...);
        std::memcpy(&pfn, &pTable[nSlot], sizeof pfn);
        return pfn(pObject, args...);
    }
};

#endif  // SORVEL_TESTS_MODULE_SLOTCALL_H
