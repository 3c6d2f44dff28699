/*
 * Checks a bag that keeps its elements in the order they were added and indexes them from the
 * head. Contents copies a bag out through ElementAt, so a test can compare order and count at
 * once. The fixture fills a fresh bag with e1, e2 and e3 for each of its tests.
 */
#include "containers/Bag.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sorvel/String.h"

namespace {

std::vector<std::string> Contents(CBag<std::string>& bag) {
    std::vector<std::string> v;
    for (int32_t i = 0; i < bag.GetCount(); ++i) v.push_back(bag.ElementAt(i));
    return v;
}

class BagTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* e : {"e1", "e2", "e3"}) m_bag.Add(e);
    }
    CBag<std::string> m_bag;
};

TEST(BagEmptyTest, StartsEmptyAndAddReturnsTheFormerCount) {
    CBag<int> bag;
    EXPECT_EQ(bag.GetCount(), 0);
    // Add returns the new element's index, which equals the count before it.
    for (int k = 0; k < 100; ++k) EXPECT_EQ(bag.Add(k), k);
    EXPECT_EQ(bag.GetCount(), 100);
    bag.RemoveAll();
    EXPECT_EQ(bag.GetCount(), 0);
    EXPECT_EQ(bag.Add(7), 0);
    CBag<int> empty;
    // Clearing a bag that never held anything is allowed.
    empty.RemoveAll();
    EXPECT_EQ(empty.GetCount(), 0);
}

TEST_F(BagTest, IndexesFromTheHead) {
    EXPECT_EQ(m_bag.ElementAt(0), "e1");
    EXPECT_EQ(m_bag.GetAt(2), "e3");
    EXPECT_EQ(m_bag.GetCount(), 3);
    EXPECT_EQ(m_bag.GetSize(), 3);
    // ElementAt gives a reference, so this writes into the bag itself.
    m_bag.ElementAt(1) = "x";
    EXPECT_EQ(Contents(m_bag), (std::vector<std::string>{"e1", "x", "e3"}));
}

TEST_F(BagTest, RemovesAtEitherEnd) {
    m_bag.RemoveHead();
    EXPECT_EQ(Contents(m_bag), (std::vector<std::string>{"e2", "e3"}));
    m_bag.RemoveTail();
    EXPECT_EQ(Contents(m_bag), (std::vector<std::string>{"e2"}));
}

TEST_F(BagTest, SetSizeGrowsWithCopiesAndShrinksFromTheTail) {
    struct Case {
        uint32_t n;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {5, {"e1", "e2", "e3", "f", "f"}},
        {1, {"e1"}},
        {3, {"e1", "e2", "e3"}},
        {0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        // A new bag for each case, so every size starts from three elements: 5 appends two copies
        // of "f", while 3 and below never use the filler.
        CBag<std::string> bag;
        for (const char* e : {"e1", "e2", "e3"}) bag.Add(e);
        bag.SetSize(c.n, "f");
        EXPECT_EQ(Contents(bag), c.expected);
    }
}

TEST(BagOwnershipTest, ElementsAreCopies) {
    CBag<CString> bag;
    CString str("before");
    bag.Add(str);
    str = "after";
    EXPECT_STREQ(bag.ElementAt(0).GetString(), "before");
}

TEST(BagOwnershipTest, ABagOfPointersLeavesThePointeesAlive) {
    auto pValue = std::make_shared<int>(5);
    std::weak_ptr<int> watch = pValue;
    {
        // The inner scope destroys the bag before the value is looked at; the bag held only the
        // address.
        CBag<int*> bag;
        bag.Add(pValue.get());
    }
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(*pValue, 5);
}

}  // namespace
