// The slots of each interface, in slot order, for the checks that sorvel.h and
// sorvel_c.h describe the same tables.
//
// SORVEL_<INTERFACE>_SLOTS(X) applies X(nSlot, Name) to every slot. The lists are
// written down once, here: the checks prove that each list is exactly the set of
// operations that sorvel.h declares, and that the C table holds the same entries at
// the same places with the value types that the C++ declarations map to.
#ifndef SORVEL_TESTS_C_SLOTLIST_H
#define SORVEL_TESTS_C_SLOTLIST_H

#include <cstddef>
#include <type_traits>

#include "sorvel/sorvel.h"
#include "sorvel/sorvel_c.h"

#define SORVEL_UNKNOWN_SLOTS(X) \
    X(0, QueryInterface)        \
    X(1, AddRef)

#define SORVEL_FACTORY_SLOTS(X) \
    SORVEL_UNKNOWN_SLOTS(X)     \
    X(2, CreateStore)           \
    X(3, DestroyStore)

#define SORVEL_REGISTRY_SLOTS(X) \
    SORVEL_UNKNOWN_SLOTS(X)      \
    X(2, Register)

#define SORVEL_STORE_SLOTS(X) \
    SORVEL_UNKNOWN_SLOTS(X)   \
    X(2, SelectStream)        \
    X(3, CreateStream)        \
    X(4, RemoveStream)        \
    X(5, RemoveAllStreams)    \
    X(6, Reserved)            \
    X(7, GetStreamVersion)    \
    X(8, SetStreamVersion)    \
    X(9, Serialize)           \
    X(10, CopyTo)             \
    X(11, ReadString)         \
    X(12, ReadText)           \
    X(13, ReadQWord)          \
    X(14, ReadDWordA)         \
    X(15, ReadDWordB)         \
    X(16, ReadDWordC)         \
    X(17, ReadWord)           \
    X(18, ReadByte)           \
    X(19, ReadBytes)          \
    X(20, ReadCounted)        \
    X(21, MergeFrom)          \
    X(22, WriteString)        \
    X(23, WriteText)          \
    X(24, WriteQWord)         \
    X(25, WriteDWordA)        \
    X(26, WriteDWordB)        \
    X(27, WriteDWordC)        \
    X(28, WriteWord)          \
    X(29, WriteByte)          \
    X(30, WriteBytes)         \
    X(31, WriteCounted)       \
    X(32, Assign)             \
    X(33, IsModified)

namespace sorvel_c_test {

// The size of one entry of a C table.
constexpr size_t kEntrySize = sizeof(void (*)());

// The C spelling of a value type of sorvel.h: interface pointers become their C
// structs, references to the layer's classes become pointers.
template <typename T>
struct TCSpelling {
    using Type = T;
};
template <>
struct TCSpelling<OVUnknown*> {
    using Type = OVUnknownC*;
};
template <>
struct TCSpelling<OVSorvel*> {
    using Type = OVSorvelC*;
};
template <>
struct TCSpelling<OVSorvelFac*> {
    using Type = OVSorvelFacC*;
};
template <>
struct TCSpelling<CArchive&> {
    using Type = CArchive*;
};
template <>
struct TCSpelling<CString&> {
    using Type = CString*;
};

// What a C table entry for the member function type M must be, with the object as an
// Object pointer in front.
template <typename M, typename Object>
struct TCEntry;
template <typename R, typename Class, typename... TArgs, typename Object>
struct TCEntry<R (Class::*)(TArgs...), Object> {
    using Type = typename TCSpelling<R>::Type(SORVEL_SLOTCALL*)(
        Object*, typename TCSpelling<TArgs>::Type...);
};

// The function type of the member function type M, for declaring an override of it.
template <typename M>
struct TFunctionOf;
template <typename R, typename Class, typename... TArgs>
struct TFunctionOf<R (Class::*)(TArgs...)> {
    using Type = R(TArgs...);
};

}  // namespace sorvel_c_test

#endif  // SORVEL_TESTS_C_SLOTLIST_H
