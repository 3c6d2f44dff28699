#include "stream/NamedStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::unique_ptr<CNamedStream> MakeStream(const char* pszName = "s") {
    std::unique_ptr<CNamedStream> p(CNamedStream::Create(pszName, CNamedStream::kInitialVersion,
                                                         CNamedStream::kInitialCapacity));
    EXPECT_NE(p, nullptr);
    return p;
}

std::vector<uint8_t> Bytes(const CNamedStream& s) {
    return {s.m_pData, s.m_pData + s.m_nCapacity};
}

TEST(NamedStreamTest, NewStreamHasVersion1Capacity64CursorAndClearedBuffer) {
    auto s = MakeStream("alpha");
    EXPECT_STREQ(s->m_strName.GetString(), "alpha");
    EXPECT_EQ(s->m_nVersion, 1);
    EXPECT_EQ(s->m_nCapacity, 64u);
    EXPECT_EQ(s->m_nPosition, 0u);
    EXPECT_EQ(Bytes(*s), std::vector<uint8_t>(64, 0));
}

TEST(NamedStreamTest, GrowthRule) {
    struct Case {
        uint32_t nCursor;    // where the write starts, in a new 64-byte stream
        uint32_t nWrite;     // bytes written
        uint32_t nCapacity;  // capacity afterwards
    };
    const Case cases[] = {
        {0, 4, 64},                    // room enough
        {0, 63, 64},                   // one byte to spare
        {0, 64, 128},                  // an exact fit still grows
        {60, 4, 128},                  // exact fit at the end
        {0, 200, 264},                 // 200 is not less than 128 - 0: 64 + 200
        {64, 0, 128},                  // a zero-length write at the end grows
        {10, 0, 64},                   // a zero-length write with room changes nothing
        {0, 127, 128}, {0, 128, 192},  // 128 is not less than 128: 64 + 128
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("cursor " + std::to_string(c.nCursor) + ", write " + std::to_string(c.nWrite));
        auto s = MakeStream();
        std::vector<uint8_t> prefix(c.nCursor);
        for (size_t i = 0; i < prefix.size(); ++i) prefix[i] = static_cast<uint8_t>(i + 1);
        s->WriteBytes(prefix.data(), c.nCursor);
        std::vector<uint8_t> run(c.nWrite, 0xAB);
        s->WriteBytes(run.data(), c.nWrite);
        EXPECT_EQ(s->m_nCapacity, c.nCapacity);
        EXPECT_EQ(s->m_nPosition, c.nCursor + c.nWrite);
        std::vector<uint8_t> expected(c.nCapacity, 0);
        std::copy(prefix.begin(), prefix.end(), expected.begin());
        std::fill_n(expected.begin() + c.nCursor, c.nWrite, 0xAB);
        EXPECT_EQ(Bytes(*s), expected) << "old bytes survive and grown space is cleared";
    }
}

TEST(NamedStreamTest, ZeroCapacityGrowsToExactlyOneByte) {
    auto s = MakeStream();
    s->SetBuffer(nullptr, 0);
    EXPECT_EQ(s->m_nCapacity, 0u);
    EXPECT_EQ(s->m_nPosition, 0u);
    s->WriteByte(7);
    EXPECT_EQ(s->m_nCapacity, 1u);
    EXPECT_EQ(s->m_pData[0], 7);
}

TEST(NamedStreamTest, TypedValuesRoundTripAsLittleEndianImages) {
    auto s = MakeStream();
    s->WriteByte(0x11);
    s->WriteWord(0x2233);
    s->WriteDWord(0x44556677);
    s->WriteQWord(0x8899AABBCCDDEEFFull);
    s->WriteText("abc");
    EXPECT_EQ(s->m_nPosition, 19u);
    const uint8_t expected[] = {0x11, 0x33, 0x22, 0x77, 0x66, 0x55, 0x44, 0xFF, 0xEE, 0xDD,
                                0xCC, 0xBB, 0xAA, 0x99, 0x88, 'a',  'b',  'c',  0};
    EXPECT_EQ(std::memcmp(s->m_pData, expected, sizeof expected), 0);

    s->Rewind();
    uint8_t b;
    uint16_t w;
    uint32_t d;
    uint64_t q;
    char text[8];
    s->ReadByte(&b);
    s->ReadWord(&w);
    s->ReadDWord(&d);
    s->ReadQWord(&q);
    s->ReadText(text);
    EXPECT_EQ(b, 0x11);
    EXPECT_EQ(w, 0x2233);
    EXPECT_EQ(d, 0x44556677u);
    EXPECT_EQ(q, 0x8899AABBCCDDEEFFull);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(s->m_nPosition, 19u);
}

TEST(NamedStreamTest, TextAndStringWriteTheSameBytesAndReadEachOther) {
    auto a = MakeStream();
    auto b = MakeStream();
    a->WriteText("hello");
    b->WriteString(CString("hello"));
    EXPECT_EQ(Bytes(*a), Bytes(*b));
    a->Rewind();
    CString str;
    a->ReadString(str);
    EXPECT_STREQ(str.GetString(), "hello");
    EXPECT_EQ(a->m_nPosition, 6u);

    auto e = MakeStream();
    e->WriteText("");
    EXPECT_EQ(e->m_nPosition, 1u);
    e->Rewind();
    char text[4] = "xyz";
    e->ReadText(text);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(e->m_nPosition, 1u);
}

TEST(NamedStreamTest, ReadsAndWritesShareOneCursor) {
    auto s = MakeStream();
    for (uint32_t k = 0; k < 5; ++k) s->WriteDWord(k + 1);  // 20 bytes
    s->Rewind();
    s->WriteDWord(99);
    uint32_t n;
    s->ReadDWord(&n);
    EXPECT_EQ(n, 2u) << "a read right after a write continues after it";
    s->Rewind();
    std::vector<uint32_t> got(5);
    for (auto& v : got) s->ReadDWord(&v);
    EXPECT_EQ(got, (std::vector<uint32_t>{99, 2, 3, 4, 5}));
    EXPECT_EQ(s->m_nCapacity, 64u);
}

TEST(NamedStreamTest, SetBufferCopiesResetsTheCursorAndKeepsNameAndVersion) {
    auto s = MakeStream("keep");
    s->SetVersion(7);
    s->WriteDWord(1);
    const uint8_t src[] = {1, 2, 3, 4, 5};
    s->SetBuffer(src, sizeof src);
    EXPECT_EQ(Bytes(*s), std::vector<uint8_t>(src, src + 5));
    EXPECT_EQ(s->m_nPosition, 0u);
    EXPECT_EQ(s->m_nVersion, 7);
    EXPECT_STREQ(s->m_strName.GetString(), "keep");
}

TEST(NamedStreamTest, SetBufferFromInsideItsOwnBuffer) {
    auto s = MakeStream();
    for (uint8_t k = 0; k < 64; ++k) s->m_pData[k] = k;
    s->SetBuffer(s->m_pData + 8, 16);
    std::vector<uint8_t> expected;
    for (uint8_t k = 8; k < 24; ++k) expected.push_back(k);
    EXPECT_EQ(Bytes(*s), expected);
}

// Reads never cross the buffer's end: what is there is delivered, the rest of a
// destination is zeros, and the cursor stops at the capacity.
TEST(NamedStreamBoundsTest, FixedWidthAndRawReadsStopAtTheEnd) {
    auto s = MakeStream();
    s->SetBuffer("\x01\x02\x03", 3);
    uint64_t q = ~0ull;
    s->ReadQWord(&q);
    EXPECT_EQ(q, 0x030201ull);
    EXPECT_EQ(s->m_nPosition, 3u);
    uint32_t d = ~0u;
    s->ReadDWord(&d);
    EXPECT_EQ(d, 0u);
    uint8_t raw[6];
    std::memset(raw, 0xEE, sizeof raw);
    s->Rewind();
    s->ReadBytes(raw, sizeof raw);
    const uint8_t expected[] = {1, 2, 3, 0, 0, 0};
    EXPECT_EQ(std::memcmp(raw, expected, sizeof raw), 0);
    EXPECT_EQ(s->m_nPosition, 3u);
}

TEST(NamedStreamBoundsTest, TextReadWithoutAZeroByteEndsAtTheBuffer) {
    auto s = MakeStream();
    s->SetBuffer("abcd", 4);
    char text[8];
    std::memset(text, 'x', sizeof text);
    s->ReadText(text);
    EXPECT_STREQ(text, "abcd");
    EXPECT_EQ(s->m_nPosition, 4u);
    s->Rewind();
    CString str;
    s->ReadString(str);
    EXPECT_STREQ(str.GetString(), "abcd");
    EXPECT_EQ(s->m_nPosition, 4u);
    s->ReadText(text);
    EXPECT_STREQ(text, "") << "at the end a text read yields the empty text";
}

TEST(NamedStreamBoundsTest, AWriteAfterAReadPastTheEndStaysInsideTheBuffer) {
    auto s = MakeStream();
    uint8_t sink[100];
    s->ReadBytes(sink, sizeof sink);  // would run 36 bytes past a 64-byte buffer
    EXPECT_EQ(s->m_nPosition, 64u);
    s->WriteDWord(0xCAFEBABE);
    EXPECT_EQ(s->m_nCapacity, 128u);
    EXPECT_EQ(s->m_nPosition, 68u);
    uint32_t n;
    std::memcpy(&n, s->m_pData + 64, 4);
    EXPECT_EQ(n, 0xCAFEBABEu);
}

TEST(NamedStreamBoundsTest, ACapacityBeyond32BitsDropsTheWrite) {
    // The capacity is faked so that the growth rule asks for more than 32 bits can
    // count; the real buffer is never touched because the write is dropped first.
    auto s = MakeStream();
    uint32_t nRealCapacity = s->m_nCapacity;
    s->m_nCapacity = 0xF0000000u;
    s->m_nPosition = 0xEFFFFFF0u;
    s->WriteBytes("0123456789abcdefXYZ", 19);
    EXPECT_EQ(s->m_nCapacity, 0xF0000000u);
    EXPECT_EQ(s->m_nPosition, 0xEFFFFFF0u);
    EXPECT_EQ(s->EnsureRoom(0xFFFFFFFFu), 0);
    s->m_nCapacity = nRealCapacity;
    s->m_nPosition = 0;
}

TEST(NamedStreamTest, ReserveForFillKeepsTheFilledPrefixAndHoldsTheCursor) {
    auto s = MakeStream();
    s->WriteText("abcdef");
    s->ReserveForFill(3, 2);
    EXPECT_EQ(s->m_nCapacity, 3u);
    EXPECT_EQ(s->m_nPosition, 3u) << "the cursor stays within the buffer";
    EXPECT_EQ(s->m_pData[0], 'a');
    EXPECT_EQ(s->m_pData[1], 'b');
    s->m_pData[2] = 'Z';
    s->ReserveForFill(1000, 3);
    EXPECT_EQ(s->m_nCapacity, 1000u);
    EXPECT_EQ(std::memcmp(s->m_pData, "abZ", 3), 0);
}

}  // namespace
