#include "stream/StreamDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "stream/NamedStream.h"
#include "tests/store/DirectoryFixture.h"

namespace {

using Names = std::vector<std::string>;

TEST(StreamDirectoryTest, EmptyDirectory) {
    CDirectoryFixture dir;
    EXPECT_EQ(dir.m_directory.Find("x"), nullptr);
    EXPECT_FALSE(dir.Remove("x"));
    EXPECT_EQ(dir.m_directory.GetCount(), 0);
    EXPECT_TRUE(dir.Walk().empty());
    dir.m_directory.Clear();
    EXPECT_EQ(dir.Root(), nullptr);
}

TEST(StreamDirectoryTest, FindOrCreateMakesAFreshStreamOnceAndClearEmpties) {
    CDirectoryFixture dir;
    bool bCreated = false;
    CNamedStream* pStream = dir.m_directory.FindOrCreate("alpha", &bCreated);
    ASSERT_NE(pStream, nullptr);
    EXPECT_TRUE(bCreated);
    EXPECT_STREQ(pStream->GetName().GetString(), "alpha");
    EXPECT_EQ(pStream->GetVersion(), 1);
    EXPECT_EQ(pStream->GetCapacity(), 64u);
    EXPECT_EQ(pStream->GetPosition(), 0u);
    EXPECT_EQ(std::vector<uint8_t>(pStream->GetData(), pStream->GetData() + 64),
              std::vector<uint8_t>(64, 0));
    dir.Insert({"b", "c"});
    EXPECT_EQ(dir.m_directory.FindOrCreate("alpha", &bCreated), pStream) << "found, not made";
    EXPECT_FALSE(bCreated);
    EXPECT_EQ(dir.m_directory.GetCount(), 3);
    dir.m_directory.Clear();
    EXPECT_EQ(dir.m_directory.GetCount(), 0);
    EXPECT_EQ(dir.Root(), nullptr);
    dir.Insert({"alpha"});
    EXPECT_EQ(dir.m_directory.GetCount(), 1) << "a cleared directory takes streams again";
}

// Each row inserts names in order, optionally removes some, and pins the exact shape
// (with balances) and the pre-order walk.
TEST(StreamDirectoryTest, ShapesOfInsertionsAndRemovals) {
    struct Case {
        Names inserts;
        Names removals;
        std::string shape;
        Names walk;
    };
    const Case cases[] = {
        {{"1", "2", "3"}, {}, "2[0](1[0],3[0])", {"2", "1", "3"}},
        {{"3", "2", "1"}, {}, "2[0](1[0],3[0])", {"2", "1", "3"}},
        {{"1", "3", "2"}, {}, "2[0](1[0],3[0])", {"2", "1", "3"}},
        {{"3", "1", "2"}, {}, "2[0](1[0],3[0])", {"2", "1", "3"}},
        {{"1", "2", "3", "4", "5", "6", "7"},
         {},
         "4[0](2[0](1[0],3[0]),6[0](5[0],7[0]))",
         {"4", "2", "1", "3", "6", "5", "7"}},
        {{"7", "6", "5", "4", "3", "2", "1"},
         {},
         "4[0](2[0](1[0],3[0]),6[0](5[0],7[0]))",
         {"4", "2", "1", "3", "6", "5", "7"}},
        // Upper case sorts before lower case, a proper prefix first.
        {{"a", "ab", "A"}, {}, "a[0](A[0],ab[0])", {"a", "A", "ab"}},
        {{"B", "a"}, {}, "B[1](-,a[0])", {"B", "a"}},
        // Two children: the successor 3 moves up into the head.
        {{"2", "1", "3"}, {"2"}, "3[-1](1[0],-)", {"3", "1"}},
        // The head reaches +2 over a balanced right child: one left rotation.
        {{"2", "1", "4", "3", "5"}, {"1"}, "4[-1](2[1](-,3[0]),5[0])", {"4", "2", "3", "5"}},
        // The successor 5 is deep in the right subtree; the head stays balanced.
        {{"4", "2", "6", "1", "3", "5", "7"},
         {"4"},
         "5[0](2[0](1[0],3[0]),6[1](-,7[0]))",
         {"5", "2", "1", "3", "6", "7"}},
        // Shortening propagates upwards.
        {{"4", "2", "3", "1"}, {}, "3[-1](2[-1](1[0],-),4[0])", {"3", "2", "1", "4"}},
        {{"4", "2", "3", "1"}, {"1"}, "3[0](2[0],4[0])", {"3", "2", "4"}},
        {{"4", "2", "3", "1"}, {"1", "4"}, "3[-1](2[0],-)", {"3", "2"}},
        // Double rotations on insertion, both sides.
        {{"5", "2", "8", "1", "4", "3"},
         {},
         "4[0](2[0](1[0],3[0]),5[1](-,8[0]))",
         {"4", "2", "1", "3", "5", "8"}},
        {{"2", "1", "6", "7", "4", "5"},
         {},
         "4[0](2[-1](1[0],-),6[0](5[0],7[0]))",
         {"4", "2", "1", "6", "5", "7"}},
        {{"x"}, {"x"}, "-", {}},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const auto& n : c.inserts) trace += n + " ";
        trace += "- ";
        for (const auto& n : c.removals) trace += n + " ";
        SCOPED_TRACE(trace);
        CDirectoryFixture dir;
        dir.Insert(c.inserts);
        for (const auto& name : c.removals) EXPECT_TRUE(dir.Remove(name));
        EXPECT_EQ(dir.Shape(), c.shape);
        EXPECT_EQ(dir.Walk(), c.walk);
        CDirectoryFixture::CheckInvariants(dir.Root());
        EXPECT_EQ(dir.m_directory.GetCount(), static_cast<int32_t>(c.walk.size()));
    }
}

TEST(StreamDirectoryTest, RemovingAnAbsentNameChangesNothing) {
    CDirectoryFixture dir;
    dir.Insert({"2", "1", "3"});
    EXPECT_FALSE(dir.Remove("9"));
    EXPECT_FALSE(dir.Remove("0"));
    EXPECT_EQ(dir.Shape(), "2[0](1[0],3[0])");
}

// A stream taken in under a name the directory holds replaces the old one: the old node
// is removed (rebalancing) and the new one inserted, as two steps.
TEST(StreamDirectoryTest, InsertReplacesAStreamOfTheSameName) {
    CDirectoryFixture dir;
    dir.Insert({"m", "a", "z", "b"});
    ASSERT_EQ(dir.Shape(), "m[-1](a[1](-,b[0]),z[0])");
    CStreamDirectory::CEntryPtr pEntry = dir.m_directory.MakeEntry(7);
    ASSERT_TRUE(pEntry);
    pEntry->m_stream.SetName(CString("m"));
    CNamedStream* pNew = &pEntry->m_stream;
    EXPECT_TRUE(dir.m_directory.Insert(pEntry));
    EXPECT_FALSE(pEntry) << "the directory took the entry";
    EXPECT_EQ(dir.Shape(), "b[1](a[0],z[-1](m[0],-))");
    EXPECT_EQ(dir.m_directory.Find("m"), pNew);
    EXPECT_EQ(dir.m_directory.GetCount(), 4);

    CStreamDirectory::CEntryPtr pOther = dir.m_directory.MakeEntry(1);
    pOther->m_stream.SetName(CString("c"));
    EXPECT_FALSE(dir.m_directory.Insert(pOther));
    EXPECT_EQ(dir.m_directory.GetCount(), 5);
    CDirectoryFixture::CheckInvariants(dir.Root());
}

TEST(StreamDirectoryTest, FindReturnsTheStreamAndStreamsNeverMove) {
    CDirectoryFixture dir;
    dir.Insert({"4", "2", "6", "1", "3", "5", "7"});
    CNamedStream* pFive = dir.m_directory.Find("5");
    ASSERT_NE(pFive, nullptr);
    EXPECT_STREQ(pFive->GetName().GetString(), "5");
    EXPECT_TRUE(dir.Remove("4"));  // 5's stream moves up to the head's node
    EXPECT_EQ(dir.m_directory.Find("5"), pFive) << "the stream object itself stays";
    EXPECT_EQ(&dir.Root()->m_stream, pFive);
    EXPECT_EQ(dir.m_directory.Find("4"), nullptr);
}

// A long random run of insertions and removals against a sorted set: after every step
// the directory holds exactly the set's names, in search order and balanced.
TEST(StreamDirectoryModelTest, RandomInsertionsAndRemovalsMatchASortedSet) {
    std::mt19937 rng(20261222);
    std::uniform_int_distribution<int> pickName(0, 299);
    CDirectoryFixture dir;
    std::set<std::string> model;
    for (int step = 0; step < 6000; ++step) {
        std::string name = "n" + std::to_string(pickName(rng));
        bool bPresent = model.count(name) != 0;
        if (!bPresent && (rng() % 3 != 0)) {
            dir.Insert({name});
            model.insert(name);
        } else {
            EXPECT_EQ(dir.Remove(name), bPresent) << name;
            model.erase(name);
        }
        CDirectoryFixture::CheckInvariants(dir.Root());
        std::vector<std::string> walked = dir.Walk();
        std::sort(walked.begin(), walked.end());
        ASSERT_EQ(walked, std::vector<std::string>(model.begin(), model.end()))
            << "after step " << step;
        ASSERT_EQ(static_cast<size_t>(dir.m_directory.GetCount()), model.size());
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
