// Compile-time proof that sorvel.h and sorvel_c.h describe the same four tables. This
// translation unit has no code: it compiles, or the headers disagree.
//
// For each interface, with its slot list from SlotList.h:
// 1. A final class declares every listed operation with the exact type that sorvel.h
//    gives it, and is not abstract: so each listed name is an operation of the C++
//    interface, and the interface declares no pure operation beyond the list. The
//    list's length is thus the number of C++ slots (every listed operation being
//    virtual is checked where its place is, in SlotOrderTest.cpp).
// 2. The C table is exactly as large as that many entries, so it has as many slots.
// 3. Each listed entry of the C table sits at its slot's place and has the C spelling
//    of the C++ operation's type, the object in front.
// The C++ order of the slots is checked at run time, in SlotOrderTest.cpp.
#include "tests/c/SlotList.h"

namespace sorvel_c_test {
namespace {

// A declaration through the function's type, which overrides the interface's
// operation of that name (g++ takes no override specifier after such a declarator).
#define SORVEL_OVERRIDE(Interface, Name) TFunctionOf<decltype(&Interface::Name)>::Type Name;
#define SORVEL_COUNT(nSlot, Name) +1

#define SORVEL_CHECK_ENTRY(Interface, Name, nSlot)                                           \
    static_assert(offsetof(Interface##CVtbl, Name) == (nSlot)*kEntrySize,                    \
                  #Interface "CVtbl::" #Name " is not at slot " #nSlot);                     \
    static_assert(std::is_same_v<decltype(Interface##CVtbl::Name),                           \
                                 TCEntry<decltype(&Interface::Name), Interface##C>::Type>,   \
                  #Interface "CVtbl::" #Name " does not have the value types of " #Interface \
                             "::" #Name);

#define SORVEL_UNKNOWN_OVERRIDE(nSlot, Name) SORVEL_OVERRIDE(OVUnknown, Name)
#define SORVEL_UNKNOWN_ENTRY(nSlot, Name) SORVEL_CHECK_ENTRY(OVUnknown, Name, nSlot)
class CEveryUnknownSlot final : public OVUnknown {
    SORVEL_UNKNOWN_SLOTS(SORVEL_UNKNOWN_OVERRIDE)
};
static_assert(!std::is_abstract_v<CEveryUnknownSlot>, "OVUnknown has slots the list lacks");
constexpr size_t kUnknownSlots = 0 SORVEL_UNKNOWN_SLOTS(SORVEL_COUNT);
static_assert(sizeof(OVUnknownCVtbl) == kUnknownSlots * kEntrySize,
              "OVUnknownCVtbl has another number of slots than OVUnknown");
SORVEL_UNKNOWN_SLOTS(SORVEL_UNKNOWN_ENTRY)

#define SORVEL_FACTORY_OVERRIDE(nSlot, Name) SORVEL_OVERRIDE(OVSorvelFac, Name)
#define SORVEL_FACTORY_ENTRY(nSlot, Name) SORVEL_CHECK_ENTRY(OVSorvelFac, Name, nSlot)
class CEveryFactorySlot final : public OVSorvelFac {
    SORVEL_FACTORY_SLOTS(SORVEL_FACTORY_OVERRIDE)
};
static_assert(!std::is_abstract_v<CEveryFactorySlot>, "OVSorvelFac has slots the list lacks");
constexpr size_t kFactorySlots = 0 SORVEL_FACTORY_SLOTS(SORVEL_COUNT);
static_assert(kFactorySlots == 4, "the factory has 4 slots");
static_assert(sizeof(OVSorvelFacCVtbl) == kFactorySlots * kEntrySize,
              "OVSorvelFacCVtbl has another number of slots than OVSorvelFac");
SORVEL_FACTORY_SLOTS(SORVEL_FACTORY_ENTRY)

#define SORVEL_REGISTRY_OVERRIDE(nSlot, Name) SORVEL_OVERRIDE(OVRegistry, Name)
#define SORVEL_REGISTRY_ENTRY(nSlot, Name) SORVEL_CHECK_ENTRY(OVRegistry, Name, nSlot)
class CEveryRegistrySlot final : public OVRegistry {
    SORVEL_REGISTRY_SLOTS(SORVEL_REGISTRY_OVERRIDE)
};
static_assert(!std::is_abstract_v<CEveryRegistrySlot>, "OVRegistry has slots the list lacks");
constexpr size_t kRegistrySlots = 0 SORVEL_REGISTRY_SLOTS(SORVEL_COUNT);
static_assert(sizeof(OVRegistryCVtbl) == kRegistrySlots * kEntrySize,
              "OVRegistryCVtbl has another number of slots than OVRegistry");
SORVEL_REGISTRY_SLOTS(SORVEL_REGISTRY_ENTRY)

#define SORVEL_STORE_OVERRIDE(nSlot, Name) SORVEL_OVERRIDE(OVSorvel, Name)
#define SORVEL_STORE_ENTRY(nSlot, Name) SORVEL_CHECK_ENTRY(OVSorvel, Name, nSlot)
class CEveryStoreSlot final : public OVSorvel {
    SORVEL_STORE_SLOTS(SORVEL_STORE_OVERRIDE)
};
static_assert(!std::is_abstract_v<CEveryStoreSlot>, "OVSorvel has slots the list lacks");
constexpr size_t kStoreSlots = 0 SORVEL_STORE_SLOTS(SORVEL_COUNT);
static_assert(kStoreSlots == 34, "the store has 34 slots");
static_assert(sizeof(OVSorvelCVtbl) == kStoreSlots * kEntrySize,
              "OVSorvelCVtbl has another number of slots than OVSorvel");
SORVEL_STORE_SLOTS(SORVEL_STORE_ENTRY)

// Each C object is its table pointer and nothing else, as a C++ interface object is.
static_assert(sizeof(OVUnknownC) == sizeof(void*) && sizeof(OVSorvelC) == sizeof(void*) &&
                  sizeof(OVSorvelFacC) == sizeof(void*) && sizeof(OVRegistryC) == sizeof(void*),
              "a C object is its table pointer");
static_assert(sizeof(OVSorvel) == sizeof(void*), "a C++ interface object is its table pointer");

}  // namespace
}  // namespace sorvel_c_test
