// Insertions through a finger (CStreamDirectory::CFinger) give exactly the shape, balances
// included, that insertions from the root give, whatever the keys' order: a saved tree's
// pre-order, runs sorted either way, random orders, and names already there (a load
// replaces them, a creation finds them).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "sorvel/StoreFormat.h"
#include "stream/NamedStream.h"
#include "stream/StreamDirectory.h"
#include "tests/store/DirectoryFixture.h"

namespace {

constexpr int32_t kLoadedVersion = 7;

std::vector<std::string> Numbered(size_t nFirst, size_t nCount) {
    std::vector<std::string> names;
    for (size_t i = nFirst; i < nFirst + nCount; ++i) names.push_back("n" + std::to_string(i));
    return names;
}

// The pre-order in which a directory of these names, created in this order, is saved.
std::vector<std::string> SavedOrder(const std::vector<std::string>& names) {
    CDirectoryFixture dir;
    dir.Insert(names);
    return dir.Walk();
}

struct Case {
    const char* pszLabel;
    std::vector<std::string> held;   // created first, from the root
    std::vector<std::string> names;  // then inserted, from the root or through a finger
};

std::vector<Case> Cases() {
    std::mt19937 rng(23);
    std::vector<std::string> shuffled = Numbered(0, 700);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    std::vector<std::string> sorted = Numbered(0, 300);
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> reversed(sorted.rbegin(), sorted.rend());
    std::vector<std::string> zigzag;
    for (size_t i = 0, j = sorted.size(); i < j; ++i) {
        zigzag.push_back(sorted[i]);
        if (i < --j) zigzag.push_back(sorted[j]);
    }
    std::vector<std::string> shared = Numbered(500, 400);
    std::shuffle(shared.begin(), shared.end(), rng);
    return {
        {"a saved tree's pre-order into an empty directory", {}, SavedOrder(shuffled)},
        {"ascending", {}, sorted},
        {"descending", {}, reversed},
        {"from both ends towards the middle", {}, zigzag},
        {"a random order", {}, shuffled},
        {"a pre-order into a directory holding half its names", SavedOrder(Numbered(300, 400)),
         SavedOrder(shared)},
    };
}

// Inserts names as a load does: a fresh entry of kLoadedVersion each, through one finger
// when bFinger; true for each name that replaced a stream.
std::vector<bool> Load(CStreamDirectory& directory, const std::vector<std::string>& names,
                       bool bFinger) {
    std::vector<bool> replaced;
    CStreamDirectory::CFinger finger;
    for (const std::string& name : names) {
        CStreamDirectory::CEntryPtr pEntry = directory.MakeEntry(kLoadedVersion);
        EXPECT_TRUE(pEntry);
        if (!pEntry) break;
        pEntry->m_stream.SetName(CString(name.c_str()));
        replaced.push_back(bFinger ? directory.Insert(pEntry, finger) : directory.Insert(pEntry));
    }
    return replaced;
}

// Creates names as CreateStream does, through one finger when bFinger; true for each
// name that was created.
std::vector<bool> Create(CStreamDirectory& directory, const std::vector<std::string>& names,
                         bool bFinger) {
    std::vector<bool> created;
    CStreamDirectory::CFinger finger;
    for (const std::string& name : names) {
        bool bCreated = false;
        CNamedStream* pStream = bFinger ? directory.FindOrCreate(name.c_str(), &bCreated, finger)
                                        : directory.FindOrCreate(name.c_str(), &bCreated);
        EXPECT_NE(pStream, nullptr) << name;
        created.push_back(bCreated);
    }
    return created;
}

using InsertFn = std::vector<bool> (*)(CStreamDirectory&, const std::vector<std::string>&, bool);

// For each case, the names go by insert into one directory from the root and into
// another through a finger, each holding the case's names first: both say the same of
// every name, and the trees and indexes come out the same. check looks further at the
// directory built through the finger.
template <typename Check>
void HoldFingerAgainstRoot(InsertFn insert, Check&& check) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.pszLabel);
        CDirectoryFixture fromRoot;
        CDirectoryFixture withFinger;
        fromRoot.Insert(c.held);
        withFinger.Insert(c.held);
        std::vector<bool> expected = insert(fromRoot.m_directory, c.names, false);
        EXPECT_EQ(insert(withFinger.m_directory, c.names, true), expected);
        CDirectoryFixture::CheckInvariants(withFinger.Root());
        EXPECT_EQ(withFinger.Shape(), fromRoot.Shape());
        EXPECT_EQ(withFinger.m_directory.GetIndex().GetCount(),
                  static_cast<size_t>(fromRoot.m_directory.GetCount()));
        check(c, withFinger.m_directory);
    }
}

TEST(FingerInsertionTest, LoadsGiveTheShapesOfInsertionsFromTheRoot) {
    HoldFingerAgainstRoot(Load, [](const Case& c, const CStreamDirectory& directory) {
        // Every name is found, as the loaded stream that replaced any older one.
        for (const std::string& name : c.names) {
            const CNamedStream* pStream = directory.Find(name.c_str());
            ASSERT_NE(pStream, nullptr) << name;
            EXPECT_EQ(pStream->GetVersion(), kLoadedVersion) << name;
        }
    });
}

TEST(FingerInsertionTest, CreationsGiveTheShapesOfCreationsFromTheRoot) {
    HoldFingerAgainstRoot(Create, [](const Case& c, const CStreamDirectory& directory) {
        // Every name is found, a new one as a fresh 64-byte stream.
        for (const std::string& name : c.names) {
            const CNamedStream* pStream = directory.Find(name.c_str());
            ASSERT_NE(pStream, nullptr) << name;
            EXPECT_EQ(pStream->GetCapacity(), sorvel::format::kNewStreamCapacity) << name;
        }
    });
}

}  // namespace
