// The C++ side of the slot order: each operation of sorvel.h sits at the place in its
// table that sorvel_c.h gives the entry of the same name.
//
// The compiler gives the place of a virtual operation only through a pointer to it: in
// the Itanium C++ ABI, a pointer to a virtual member function holds 1 plus the
// operation's byte offset in the table. SlotAgreement.cpp has already proved at compile
// time that the names, counts and value types agree; this pins the order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "tests/c/SlotList.h"

namespace {

using sorvel_c_test::kEntrySize;

// The slot of a pointer to a virtual member function, or -1 when it names another kind.
template <typename M>
long SlotOf(M pMember) {
    struct {
        uintptr_t nPtr;  // 1 + table offset for a virtual operation
        ptrdiff_t nAdj;  // this-adjustment, 0 under single inheritance
    } rep;
    static_assert(sizeof rep == sizeof pMember, "a member function pointer is two words");
    std::memcpy(&rep, &pMember, sizeof rep);
    if ((rep.nPtr & 1) == 0 || rep.nAdj != 0) return -1;
    return static_cast<long>((rep.nPtr - 1) / kEntrySize);
}

#if defined(__x86_64__) || defined(__i386__)
// The C entry of each name sits at its listed slot (SlotAgreement.cpp): so must the
// C++ operation.
#define SORVEL_EXPECT_SLOT(Interface, Name, nSlot) \
    EXPECT_EQ(SlotOf(&Interface::Name), nSlot) << #Interface "::" #Name;

TEST(SlotOrderTest, EveryStoreOperationSitsAtItsCSlot){
#define SORVEL_STORE_EXPECT(nSlot, Name) SORVEL_EXPECT_SLOT(OVSorvel, Name, nSlot)
    SORVEL_STORE_SLOTS(SORVEL_STORE_EXPECT)}

TEST(SlotOrderTest, EveryFactoryRegistryAndBaseOperationSitsAtItsCSlot){
#define SORVEL_FACTORY_EXPECT(nSlot, Name) SORVEL_EXPECT_SLOT(OVSorvelFac, Name, nSlot)
#define SORVEL_REGISTRY_EXPECT(nSlot, Name) SORVEL_EXPECT_SLOT(OVRegistry, Name, nSlot)
#define SORVEL_UNKNOWN_EXPECT(nSlot, Name) SORVEL_EXPECT_SLOT(OVUnknown, Name, nSlot)
    SORVEL_FACTORY_SLOTS(SORVEL_FACTORY_EXPECT) SORVEL_REGISTRY_SLOTS(SORVEL_REGISTRY_EXPECT)
        SORVEL_UNKNOWN_SLOTS(SORVEL_UNKNOWN_EXPECT)}
#else
TEST(SlotOrderTest, EveryStoreOperationSitsAtItsCSlot) {
    GTEST_SKIP() << "member function pointers are read here as x86 lays them out";
}
#endif

}  // namespace
