// Names order as strcmp orders their NUL-terminated texts, whatever their lengths, the
// prefixes they share, bytes above 0x7F, and 0 bytes inside a loaded name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "stream/NamedStream.h"
#include "stream/StreamDirectory.h"
#include "tests/store/DirectoryFixture.h"

namespace {

struct StrcmpLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return std::strcmp(a.c_str(), b.c_str()) < 0;
    }
};

// Random names over a few bytes (0x7F, 0x80 and 0xFF among them) after one of a few
// shared prefixes, short and long (past the 15 characters a CString holds inline, and
// past several 8-byte words).
std::vector<std::string> RandomNames(std::mt19937& rng, size_t nCount) {
    const std::string prefixes[] = {
        "", "a", "stream0", "stream00000000", std::string(17, 'x'), std::string(40, '\x80')};
    const char achBytes[] = {'a', 'b', '\x7f', '\x80', '\xff'};
    std::set<std::string, StrcmpLess> names;
    while (names.size() < nCount) {
        std::string name = prefixes[rng() % std::size(prefixes)];
        size_t nTail = rng() % 12;
        for (size_t i = 0; i < nTail; ++i) name += achBytes[rng() % std::size(achBytes)];
        names.insert(name);
    }
    std::vector<std::string> shuffled(names.begin(), names.end());
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    return shuffled;
}

TEST(StreamDirectoryOrderTest, KeysOrderAsStrcmpOrdersTheirTexts) {
    std::mt19937 rng(7);
    std::vector<std::string> names = RandomNames(rng, 600);
    CDirectoryFixture dir;
    dir.Insert(names);
    CDirectoryFixture::CheckInvariants(dir.Root());

    // In search order the keys come out sorted as strcmp sorts them.
    std::vector<std::string> inOrder;
    struct Walker {
        static void InOrder(const CStreamNode* p, std::vector<std::string>& out) {
            if (p == nullptr) return;
            InOrder(p->m_pLeft, out);
            out.push_back(p->GetKey().GetString());
            InOrder(p->m_pRight, out);
        }
    };
    Walker::InOrder(dir.Root(), inOrder);
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end(), StrcmpLess());
    EXPECT_EQ(inOrder, sorted);

    std::set<std::string, StrcmpLess> present(names.begin(), names.end());
    for (const std::string& name : names) {
        const CNamedStream* pStream = dir.m_directory.Find(name.c_str());
        ASSERT_NE(pStream, nullptr) << name;
        EXPECT_STREQ(pStream->GetName().GetString(), name.c_str());
        // A name one byte longer or shorter is another name.
        for (const std::string& other :
             {name + "a", name + "\xff", name.substr(0, name.size() / 2)}) {
            bool bPresent = present.count(other) != 0;
            EXPECT_EQ(dir.m_directory.Find(other.c_str()) != nullptr, bPresent) << other;
        }
    }
}

// A loaded name can hold a 0 byte; only the text before it takes part in the order.
TEST(StreamDirectoryOrderTest, AZeroByteInsideAKeyEndsItsText) {
    CDirectoryFixture dir;
    dir.Insert({"aa", "ac"});
    CStreamDirectory::CEntryPtr pLoaded = dir.m_directory.MakeEntry(1);
    pLoaded->m_stream.SetName(CString("ab\0zz", 5));
    CNamedStream* pStream = &pLoaded->m_stream;
    ASSERT_FALSE(dir.m_directory.Insert(pLoaded));
    CDirectoryFixture::CheckInvariants(dir.Root());
    EXPECT_EQ(dir.m_directory.Find("ab"), pStream);
    EXPECT_EQ(dir.m_directory.Find("abz"), nullptr);
    EXPECT_EQ(dir.m_directory.Find("a"), nullptr);
    EXPECT_EQ(dir.Walk(), (std::vector<std::string>{"ab", "aa", "ac"}));
    EXPECT_TRUE(dir.Remove("ab"));
    EXPECT_EQ(dir.Walk(), (std::vector<std::string>{"ac", "aa"}));
}

}  // namespace
