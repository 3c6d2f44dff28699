/*
 * Drives a store through the interface a host uses, and looks behind it through m_store for what
 * that interface does not show: the current stream, its cursor, its buffer and the directory. The
 * usual path is that CreateStream makes a stream current, writes advance its cursor, SelectStream
 * of the same name puts the cursor back to the start, and reads then meet the values in the order
 * written. The second select matters because reads and writes share one cursor. GoogleTest builds
 * a new fixture for each test, so each begins with an empty store.
 */
#include "store/Sorvel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "stream/NamedStream.h"
#include "stream/StreamDirectory.h"
#include "tests/store/DirectoryFixture.h"

namespace {

// Store() and m_store are the same object seen through two types; calls missing from OVSorvel,
// such as GetDirectory, go through m_store.
class SorvelTest : public ::testing::Test {
protected:
    // The store through its interface, as a host sees it.
    OVSorvel& Store() { return m_store; }
    const CNamedStream* Current() const { return m_store.GetCurrentStream(); }
    // Copies the whole capacity, not just the bytes written, so cleared space shows up in
    // comparisons. Without a current stream the result is empty.
    std::vector<uint8_t> CurrentBytes() const {
        const CNamedStream* p = Current();
        return p != nullptr ? std::vector<uint8_t>(p->GetData(), p->GetData() + p->GetCapacity())
                            : std::vector<uint8_t>();
    }
    CSorvel m_store;
};

// Without a current stream the slots fall into two groups: those returning integers report 0 or
// -1, and the chained ones return the store. Destinations are preset so that any store into them
// would show.
TEST_F(SorvelTest, ANewStoreHasNoCurrentStreamAndNothingChangesIt) {
    EXPECT_EQ(Store().IsModified(), 0);
    EXPECT_EQ(Store().GetStreamVersion(), -1);
    EXPECT_EQ(Store().SetStreamVersion(3), -1);
    uint8_t ab[4] = {9, 9, 9, 9};
    EXPECT_EQ(Store().ReadBytes(ab, 4), 0);
    EXPECT_EQ(Store().WriteBytes(ab, 4), 0);
    EXPECT_EQ(Store().WriteCounted("abc"), 0);
    char text[8] = "keep";
    EXPECT_EQ(Store().ReadCounted(text), 0);
    EXPECT_STREQ(text, "keep");

    uint64_t q = 7;
    uint32_t a = 7, c = 7;
    int32_t b = 7;
    uint16_t w = 7;
    uint8_t y = 7;
    CString str("keep");
    OVSorvel* pSelf = &Store();
    // Each call is wrapped so that one loop can check its result. A chain in host code must go on
    // working when no stream is current, so none of these may return null.
    const std::vector<std::function<OVSorvel*()>> chained = {
        [&] { return Store().ReadString(str); },  [&] { return Store().ReadText(text); },
        [&] { return Store().ReadQWord(&q); },    [&] { return Store().ReadDWordA(&a); },
        [&] { return Store().ReadDWordB(&b); },   [&] { return Store().ReadDWordC(&c); },
        [&] { return Store().ReadWord(&w); },     [&] { return Store().ReadByte(&y); },
        [&] { return Store().WriteString("x"); }, [&] { return Store().WriteText("x"); },
        [&] { return Store().WriteQWord(1); },    [&] { return Store().WriteDWordA(1); },
        [&] { return Store().WriteDWordB(-1); },  [&] { return Store().WriteDWordC(1); },
        [&] { return Store().WriteWord(1); },     [&] { return Store().WriteByte(1); },
    };
    for (size_t i = 0; i < chained.size(); ++i)
        EXPECT_EQ(chained[i](), pSelf) << "chained slot #" << i;
    EXPECT_EQ(q, 7u);
    // Four untouched sevens make 28.
    EXPECT_EQ(a + c + w + y, 28u);
    EXPECT_EQ(b, 7);
    EXPECT_STREQ(str.GetString(), "keep");
    EXPECT_STREQ(text, "keep");
    EXPECT_EQ(Store().IsModified(), 0);
    // The writes above must not have created a stream on their own.
    EXPECT_EQ(m_store.GetDirectory().GetRoot(), nullptr);
}

TEST_F(SorvelTest, IdentityAndReservedSlots) {
    // The cast gives both sides the type QueryInterface returns, the base interface.
    EXPECT_EQ(Store().QueryInterface(OVID_SORVEL), static_cast<OVUnknown*>(&Store()));
    for (int32_t nId : {OVID_SORVELFAC, OVID_REGISTRY, 0, -1})
        EXPECT_EQ(Store().QueryInterface(nId), nullptr) << nId;
    // The result stays 1 on repeated calls; it does not count references.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(Store().AddRef(), 1);
    EXPECT_EQ(Store().Reserved(12345), 0);
    EXPECT_EQ(Store().IsModified(), 0);
}

TEST_F(SorvelTest, CreateStreamAddsAVersion1StreamAndMarksTheStore) {
    EXPECT_EQ(Store().CreateStream("a"), 0);
    EXPECT_EQ(Store().IsModified(), 1);
    EXPECT_EQ(Store().GetStreamVersion(), 1);
    ASSERT_NE(Current(), nullptr);
    EXPECT_STREQ(Current()->GetName().GetString(), "a");
    EXPECT_EQ(Current()->GetCapacity(), 64u);
}

TEST_F(SorvelTest, CreateStreamOfAnExistingNameRewindsAndOverwritesFromTheStart) {
    Store().CreateStream("s");
    // The 16th value would fill the 64 bytes exactly (60 + 4), which already forces the growth;
    // all 20 values take 80 of the 128.
    for (uint32_t k = 1; k <= 20; ++k) Store().WriteDWordA(k);  // grows to 128
    const CNamedStream* pFirst = Current();
    Store().CreateStream("other");
    // The result is 0 for an existing name too, so it does not tell a new stream from a reopened
    // one. The pointer comparison below shows that the same object came back.
    EXPECT_EQ(Store().CreateStream("s"), 0);
    EXPECT_EQ(Current(), pFirst);
    EXPECT_EQ(Current()->GetPosition(), 0u);
    Store().WriteDWordA(100);
    // Puts the cursor back to the start; otherwise the reads would begin at the second value.
    Store().SelectStream("s");
    std::vector<uint32_t> got(20);
    for (auto& v : got) Store().ReadDWordA(&v);
    EXPECT_EQ(got[0], 100u);
    EXPECT_EQ(got[1], 2u);
    EXPECT_EQ(got[19], 20u);
    EXPECT_EQ(Current()->GetCapacity(), 128u) << "the capacity stays";
}

// SelectStream returns 1 for a name it finds and 0 for one it does not. A failed select does not
// fall back to the earlier stream, so later calls act as on a store with none selected.
TEST_F(SorvelTest, SelectingAMissingNameDropsTheCurrentStream) {
    Store().CreateStream("s");
    EXPECT_EQ(Store().SelectStream("s"), 1);
    EXPECT_EQ(Store().SelectStream("t"), 0);
    EXPECT_EQ(Current(), nullptr);
    EXPECT_EQ(Store().GetStreamVersion(), -1);
}

TEST_F(SorvelTest, VersionsOnlyRise) {
    Store().CreateStream("s");
    struct Step {
        int32_t nSet;
        int32_t nResult;
        int32_t nVersionAfter;
    };
    // The steps build on each other, starting from version 1. An accepted version returns the one
    // it replaces, so setting 5 returns 1 and setting 6 later returns 5. An equal version is
    // accepted; a lower one returns -1 and changes nothing.
    const Step steps[] = {{5, 1, 5}, {5, 5, 5}, {4, -1, 5}, {-3, -1, 5}, {6, 5, 6}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.nSet);
        EXPECT_EQ(Store().SetStreamVersion(s.nSet), s.nResult);
        EXPECT_EQ(Store().GetStreamVersion(), s.nVersionAfter);
    }
}

TEST_F(SorvelTest, RemoveStream) {
    Store().CreateStream("a");
    Store().CreateStream("b");
    // Moves the cursor of "b" off zero, so that a rewind caused by removing "a" would be noticed.
    Store().WriteDWordA(1);
    EXPECT_EQ(Store().RemoveStream("a"), 0) << "another stream";
    ASSERT_NE(Current(), nullptr);
    EXPECT_STREQ(Current()->GetName().GetString(), "b");
    EXPECT_EQ(Current()->GetPosition(), 4u) << "the current stream keeps its cursor";
    EXPECT_EQ(Store().RemoveStream("b"), 0) << "the current stream";
    EXPECT_EQ(Current(), nullptr);
    EXPECT_EQ(Store().GetStreamVersion(), -1);
    EXPECT_EQ(Store().WriteBytes("x", 1), 0);
    EXPECT_EQ(Store().RemoveStream("b"), -1) << "no such stream";
    EXPECT_EQ(m_store.GetDirectory().GetRoot(), nullptr);
}

TEST_F(SorvelTest, RemoveAllStreamsAlwaysMarksTheStore) {
    // There is nothing to remove yet, but the store still counts as modified afterwards.
    EXPECT_EQ(Store().RemoveAllStreams(), 0);
    EXPECT_EQ(Store().IsModified(), 1);
    Store().CreateStream("a");
    Store().CreateStream("b");
    EXPECT_EQ(Store().RemoveAllStreams(), 0);
    EXPECT_EQ(Current(), nullptr);
    EXPECT_EQ(m_store.GetDirectory().GetRoot(), nullptr);
    EXPECT_EQ(Store().SelectStream("a"), 0);
}

// Counted text is a 4-byte little-endian length followed by the characters, with no zero byte
// stored. Empty text thus takes 4 bytes and "abc" takes 7, which puts the cursor at 11. Both slots
// return the number of characters.
TEST_F(SorvelTest, CountedText) {
    Store().CreateStream("s");
    EXPECT_EQ(Store().WriteCounted(""), 0);
    EXPECT_EQ(Current()->GetPosition(), 4u);
    EXPECT_EQ(Store().WriteCounted("abc"), 3);
    EXPECT_EQ(Current()->GetPosition(), 11u);
    const uint8_t expected[] = {0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'};
    EXPECT_EQ(std::memcmp(Current()->GetData(), expected, sizeof expected), 0);

    Store().SelectStream("s");
    char text[8];
    // The filling proves that ReadCounted writes the terminating zero itself, since the stream
    // holds none.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(Store().ReadCounted(text), 0);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(Store().ReadCounted(text), 3);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(Current()->GetPosition(), 11u);
}

TEST_F(SorvelTest, ReadCountedDeliversOnlyWhatTheBufferHolds) {
    // A length that claims more characters than the stream holds.
    Store().CreateStream("s");
    // Writes only the length field of a counted text, claiming 1000 characters where the new
    // stream has 64 bytes in all.
    Store().WriteDWordC(1000);
    Store().WriteBytes("abcdef", 6);
    Store().SelectStream("s");
    // Room for the claimed 1000 characters and a zero, though only 60 characters and the zero are
    // expected.
    std::vector<char> text(1001, 'x');
    EXPECT_EQ(Store().ReadCounted(text.data()), 60) << "64 bytes less the 4-byte length";
    EXPECT_EQ(std::string(text.data(), 6), "abcdef");
    EXPECT_EQ(text[60], '\0');
    EXPECT_EQ(Current()->GetPosition(), 64u);
}

TEST_F(SorvelTest, TypedSlotsWriteTheirWidthsAndTheThreeDWordPairsAgree) {
    Store().CreateStream("s");
    Store().WriteString("hi")->WriteText("yo")->WriteQWord(0x0102030405060708ull);
    Store().WriteDWordA(0xA1A2A3A4u)->WriteDWordB(-2)->WriteDWordC(0xC1C2C3C4u);
    Store().WriteWord(0xBEEF)->WriteByte(0x7F);
    EXPECT_EQ(Store().WriteBytes("\x01\x02", 2), 2);
    // Each text takes its characters and a zero byte, 2 + 1; the total is 31, so the 64-byte
    // buffer does not grow.
    EXPECT_EQ(Current()->GetPosition(), 3u + 3u + 8u + 12u + 2u + 1u + 2u);
    EXPECT_EQ(Store().IsModified(), 1);

    Store().SelectStream("s");
    CString str;
    char text[4];
    uint64_t q;
    uint32_t a, c;
    int32_t b;
    uint16_t w;
    uint8_t y;
    uint8_t raw[2];
    Store()
        .ReadString(str)
        ->ReadText(text)
        ->ReadQWord(&q)
        ->ReadDWordA(&a)
        ->ReadDWordB(&b)
        ->ReadDWordC(&c);
    Store().ReadWord(&w)->ReadByte(&y);
    EXPECT_EQ(Store().ReadBytes(raw, 2), 2);
    EXPECT_STREQ(str.GetString(), "hi");
    EXPECT_STREQ(text, "yo");
    EXPECT_EQ(q, 0x0102030405060708ull);
    EXPECT_EQ(a, 0xA1A2A3A4u);
    EXPECT_EQ(b, -2);
    EXPECT_EQ(c, 0xC1C2C3C4u);
    EXPECT_EQ(w, 0xBEEF);
    EXPECT_EQ(y, 0x7F);
    EXPECT_EQ(raw[1], 2);

    // The three 4-byte pairs are one operation under three value types.
    Store().SelectStream("s");
    uint32_t asA;
    int32_t asB;
    uint32_t asC;
    uint8_t skip[14];  // "hi\0yo\0" and the qword
    // Steps over 3 + 3 + 8 bytes to reach the first of the three 4-byte values.
    Store().ReadBytes(skip, sizeof skip);
    // The slots are rotated against the order of writing, so each value is read through a
    // different type than it was written with. Only the bit pattern must agree: -2 comes back as
    // 0xFFFFFFFE.
    Store().ReadDWordB(&asB)->ReadDWordC(&asC)->ReadDWordA(&asA);
    EXPECT_EQ(static_cast<uint32_t>(asB), 0xA1A2A3A4u);
    EXPECT_EQ(asC, static_cast<uint32_t>(-2));
    EXPECT_EQ(asA, 0xC1C2C3C4u);
}

TEST_F(SorvelTest, ReadsContinueAtTheWriteCursor) {
    Store().CreateStream("s");
    Store().WriteDWordA(42);
    // Preset to something other than 0, so the zero expected next must have come from the cleared
    // bytes 4 to 7.
    uint32_t n = 1;
    Store().ReadDWordA(&n);
    EXPECT_EQ(n, 0u) << "the bytes after the ones just written";
    Store().SelectStream("s");
    Store().ReadDWordA(&n);
    EXPECT_EQ(n, 42u);
}

TEST_F(SorvelTest, TheDirectoryOrdersStreamsByName) {
    // Ascending names would turn a plain search tree into a chain; the shape expected below has
    // "4" at the root and three levels.
    for (const char* name : {"1", "2", "3", "4", "5", "6", "7"}) Store().CreateStream(name);
    EXPECT_EQ(CDirectoryFixture::Shape(m_store.GetDirectory().GetRoot()),
              "4[0](2[0](1[0],3[0]),6[0](5[0],7[0]))");
    std::vector<CNamedStream*> streams;
    m_store.GetStreams(streams);
    std::vector<std::string> got;
    for (const CNamedStream* pStream : streams) got.push_back(pStream->GetName().GetString());
    // GetStreams lists a node before its left and then its right subtree, so the order is not
    // sorted: "4" comes first and streams[2] is "1".
    EXPECT_EQ(got, (std::vector<std::string>{"4", "2", "1", "3", "6", "5", "7"}));
    // The snapshot's streams are the store's own: making one current selects it.
    m_store.SelectStream(streams[2]);
    EXPECT_EQ(m_store.GetCurrentStream(), streams[2]);
    EXPECT_EQ(Store().GetStreamVersion(), 1);
}

TEST_F(SorvelTest, StreamBufferAccessForTheTransfer) {
    uint32_t n = 99;
    // With no current stream the result is null and the count is left alone, so a caller must test
    // the pointer before using n.
    EXPECT_EQ(m_store.GetStreamBuffer(&n), nullptr);
    EXPECT_EQ(n, 99u);
    m_store.SetStreamBuffer("abc", 3);  // no current stream: nothing
    Store().CreateStream("s");
    Store().WriteText("hello");
    int32_t bBefore = Store().IsModified();
    const uint8_t* p = m_store.GetStreamBuffer(&n);
    // The size reported is the capacity, not the 6 bytes written.
    EXPECT_EQ(n, 64u);
    EXPECT_EQ(std::memcmp(p, "hello", 6), 0);
    // The source lies in the buffer being replaced, so its bytes must be taken before that buffer
    // is given up. Offset 1 and length 4 pick "ello" out of "hello".
    m_store.SetStreamBuffer(p + 1, 4);  // from inside its own buffer
    EXPECT_EQ(CurrentBytes(), (std::vector<uint8_t>{'e', 'l', 'l', 'o'}));
    EXPECT_EQ(Current()->GetPosition(), 0u);
    EXPECT_EQ(Store().IsModified(), bBefore);
}

TEST_F(SorvelTest, IsOwnStoreTellsThisModulesStoresFromOtherObjects) {
    CSorvel other;
    // The question is about the kind of object, not its identity, so a second store answers true
    // just as the store itself does; null gives false.
    EXPECT_TRUE(m_store.IsOwnStore(&other));
    EXPECT_TRUE(m_store.IsOwnStore(&m_store));
    EXPECT_FALSE(m_store.IsOwnStore(nullptr));
}

}  // namespace
