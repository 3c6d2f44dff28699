/*
 * Checks a bag that grows by whole blocks of a size given at construction. Indexes run on across
 * blocks, while addresses run on only within one, and growth leaves existing elements where they
 * are.
 */
#include "containers/DynBag.h"

#include <gtest/gtest.h>

namespace {

TEST(DynBagTest, AllocatesOneBlockPerBlockSizeElements) {
    CDynBag<int*> bag(64);
    EXPECT_EQ(bag.GetCount(), 0);
    EXPECT_EQ(bag.GetBlockCount(), 0);
    int anValues[130];
    for (int k = 0; k < 130; ++k) {
        EXPECT_EQ(bag.Add(&anValues[k]), k);
        // A block appears with the Add that needs it: k = 63 still gives 1, k = 64 gives 2, and k
        // = 129 gives 3.
        EXPECT_EQ(bag.GetBlockCount(), k / 64 + 1) << "after the Add that returned " << k;
    }
    for (int k = 0; k < 130; ++k) EXPECT_EQ(bag.ElementAt(k), &anValues[k]);
}

TEST(DynBagTest, ElementsOfOneBlockAreContiguousAndNeverMove) {
    CDynBag<int> bag(64);
    for (int k = 0; k < 64; ++k) bag.Add(k);
    int* pFirst = &bag.ElementAt(0);
    EXPECT_EQ(&bag.ElementAt(63), pFirst + 63) << "element 63 is position 63 of block 0";
    for (int k = 64; k < 1000; ++k) bag.Add(k);
    EXPECT_EQ(&bag.ElementAt(0), pFirst) << "growing moved no element";
    // Adjacency is checked only inside block 1; nothing here promises that elements 63 and 64 are
    // neighbours in memory.
    EXPECT_EQ(&bag.ElementAt(65), &bag.ElementAt(64) + 1) << "element 64 starts block 1";
}

TEST(DynBagTest, ReplacingAnElementKeepsTheCount) {
    int n = 1;
    CDynBag<int*> bag(64);
    bag.Add(&n);
    bag.Add(&n);
    // Null is an element like any other, and the second slot keeps its equal pointer.
    bag.ElementAt(0) = nullptr;
    EXPECT_EQ(bag.GetCount(), 2);
    EXPECT_EQ(bag.ElementAt(0), nullptr);
    EXPECT_EQ(bag.ElementAt(1), &n);
}

TEST(DynBagTest, RemoveAllStartsAgainAtZero) {
    CDynBag<int> bag(4);
    for (int k = 0; k < 10; ++k) bag.Add(k);
    bag.RemoveAll();
    EXPECT_EQ(bag.GetCount(), 0);
    EXPECT_EQ(bag.GetBlockCount(), 0);
    // The new values differ from the old 0 to 9, so a leftover would show; six elements in blocks
    // of 4 need two blocks.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(bag.Add(100 + k), k);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(bag.ElementAt(k), 100 + k);
    EXPECT_EQ(bag.GetBlockCount(), 2);
}

TEST(DynBagTest, DestroyingTheBagLeavesThePointeesAlive) {
    int* pValue = new int(9);
    {
        CDynBag<int*> bag(64);
        bag.Add(pValue);
    }
    EXPECT_EQ(*pValue, 9);  // under the sanitizer build a freed pointee would be reported
    delete pValue;
}

}  // namespace
