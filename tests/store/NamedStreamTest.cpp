#include "stream/NamedStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sorvel/ByteOrder.h"
#include "sorvel/StoreFormat.h"

namespace {

// A stream as the directory makes one by name: its first buffer lent from the memory
// that holds the stream, here the bytes after it.
struct CLentStream : CNamedStream {
    explicit CLentStream(const char* pszName)
        : CNamedStream(CString(pszName), sorvel::format::kNewStreamVersion) {
        std::memset(m_abFirst, 0xA5, sizeof m_abFirst);  // lent bytes need not come cleared
        LendBuffer(m_abFirst, sizeof m_abFirst);
    }
    uint8_t m_abFirst[sorvel::format::kNewStreamCapacity];
};

std::unique_ptr<CLentStream> MakeStream(const char* pszName = "s") {
    return std::make_unique<CLentStream>(pszName);
}

// A value's little-endian image written the slow way, and read back the same way.
template <typename T>
void Put(CNamedStream& s, T n) {
    uint8_t ab[sizeof n];
    sorvel::StoreLittleEndian(ab, n);
    s.WriteBytes(ab, sizeof ab);
}
template <typename T>
T Get(CNamedStream& s) {
    uint8_t ab[sizeof(T)];
    s.ReadBytes(ab, sizeof ab);
    return sorvel::LoadLittleEndian<T>(ab);
}

std::vector<uint8_t> Bytes(const CNamedStream& s) {
    return {s.GetData(), s.GetData() + s.GetCapacity()};
}

TEST(NamedStreamTest, NewStreamHasVersion1Capacity64CursorAndClearedBuffer) {
    auto s = MakeStream("alpha");
    EXPECT_STREQ(s->GetName().GetString(), "alpha");
    EXPECT_EQ(s->GetVersion(), 1);
    EXPECT_EQ(s->GetCapacity(), 64u);
    EXPECT_EQ(s->GetPosition(), 0u);
    EXPECT_EQ(Bytes(*s), std::vector<uint8_t>(64, 0));
}

// The first buffer is the lent one until a growth moves the bytes to the heap; the
// stream never frees the lent bytes (the sanitizers and valgrind would name a free of
// memory inside another block).
TEST(NamedStreamTest, TheLentBufferHoldsTheBytesUntilAGrowthMovesThem) {
    auto s = MakeStream();
    EXPECT_EQ(s->GetData(), s->m_abFirst);
    for (uint8_t b = 0; b < 63; ++b) s->WriteBytes(&b, 1);
    EXPECT_EQ(s->GetData(), s->m_abFirst) << "63 bytes fit without a growth";
    uint8_t b = 63;
    s->WriteBytes(&b, 1);
    ASSERT_NE(s->GetData(), s->m_abFirst);
    ASSERT_EQ(s->GetCapacity(), 128u);
    std::vector<uint8_t> expected(128, 0);
    for (uint8_t i = 0; i < 64; ++i) expected[i] = i;
    EXPECT_EQ(Bytes(*s), expected);
    // A new buffer from the lent bytes' own contents replaces them.
    auto t = MakeStream();
    t->WriteText("lent");
    t->SetBuffer(t->GetData() + 1, 3);
    EXPECT_NE(t->GetData(), t->m_abFirst);
    EXPECT_EQ(Bytes(*t), (std::vector<uint8_t>{'e', 'n', 't'}));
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
        EXPECT_EQ(s->GetCapacity(), c.nCapacity);
        EXPECT_EQ(s->GetPosition(), c.nCursor + c.nWrite);
        std::vector<uint8_t> expected(c.nCapacity, 0);
        std::copy(prefix.begin(), prefix.end(), expected.begin());
        std::fill_n(expected.begin() + c.nCursor, c.nWrite, 0xAB);
        EXPECT_EQ(Bytes(*s), expected) << "old bytes survive and grown space is cleared";
    }
}

// Large buffers grow by realloc: the bytes must survive each growth, the space beyond the
// write must be cleared, and every kind of buffer must be released as it was allocated
// (the sanitizer build checks the pairing).
TEST(NamedStreamTest, LargeGrowthsKeepTheBytesAndClearTheRest) {
    auto s = MakeStream();
    std::vector<uint8_t> expected;
    uint32_t nCapacity = s->GetCapacity();
    for (uint32_t i = 0; i < 64; ++i) {
        SCOPED_TRACE("piece " + std::to_string(i));
        std::vector<uint8_t> piece(64 * 1024, static_cast<uint8_t>(i + 1));
        // The rule: a piece that does not fit with room to spare doubles the buffer,
        // which is enough for these pieces from the second on.
        uint32_t nEnd = 64 * 1024 * (i + 1);
        if (nEnd >= nCapacity) nCapacity = i == 0 ? 64 + 64 * 1024 : 2 * nCapacity;
        s->WriteBytes(piece.data(), 64 * 1024);
        expected.insert(expected.end(), piece.begin(), piece.end());
        ASSERT_EQ(s->GetCapacity(), nCapacity);
        std::vector<uint8_t> whole = expected;
        whole.resize(nCapacity, 0);
        ASSERT_EQ(Bytes(*s), whole);
    }
    EXPECT_EQ(s->GetCapacity(), 4198400u);

    // A buffer given whole, large enough that its growth is a realloc's, grown and then
    // replaced by a copy of its own bytes.
    std::vector<uint8_t> given(100000, 0x5C);
    s->SetBuffer(given.data(), static_cast<uint32_t>(given.size()));
    s->ReadBytes(given.data(), static_cast<uint32_t>(given.size()));
    Put<uint32_t>(*s, 0x01020304);
    ASSERT_EQ(s->GetCapacity(), 200000u);
    given.insert(given.end(), {4, 3, 2, 1});
    given.resize(200000, 0);
    EXPECT_EQ(Bytes(*s), given);
    s->SetBuffer(s->GetData() + 99998, 6);
    EXPECT_EQ(Bytes(*s), (std::vector<uint8_t>{0x5C, 0x5C, 4, 3, 2, 1}));
}

TEST(NamedStreamTest, ZeroCapacityGrowsToExactlyOneByte) {
    auto s = MakeStream();
    s->SetBuffer(nullptr, 0);
    EXPECT_EQ(s->GetCapacity(), 0u);
    EXPECT_EQ(s->GetPosition(), 0u);
    Put<uint8_t>(*s, 7);
    EXPECT_EQ(s->GetCapacity(), 1u);
    EXPECT_EQ(s->GetData()[0], 7);
}

TEST(NamedStreamTest, TypedValuesRoundTripAsLittleEndianImages) {
    auto s = MakeStream();
    // The fast path where there is room, the slow one where the buffer would fill.
    EXPECT_TRUE(s->TryWriteValue<uint8_t>(0x11));
    EXPECT_TRUE(s->TryWriteValue<uint16_t>(0x2233));
    Put<uint32_t>(*s, 0x44556677);
    EXPECT_TRUE(s->TryWriteValue<uint64_t>(0x8899AABBCCDDEEFFull));
    s->WriteText("abc");
    EXPECT_EQ(s->GetPosition(), 19u);
    const uint8_t expected[] = {0x11, 0x33, 0x22, 0x77, 0x66, 0x55, 0x44, 0xFF, 0xEE, 0xDD,
                                0xCC, 0xBB, 0xAA, 0x99, 0x88, 'a',  'b',  'c',  0};
    EXPECT_EQ(std::memcmp(s->GetData(), expected, sizeof expected), 0);

    s->Rewind();
    // Zero is none of the values written, so a read that stores nothing still fails.
    uint8_t b = 0;
    uint16_t w = 0;
    uint64_t q = 0;
    char text[8];
    EXPECT_TRUE(s->TryReadValue(&b));
    EXPECT_TRUE(s->TryReadValue(&w));
    uint32_t d = Get<uint32_t>(*s);
    EXPECT_TRUE(s->TryReadValue(&q));
    s->ReadText(text);
    EXPECT_EQ(b, 0x11);
    EXPECT_EQ(w, 0x2233);
    EXPECT_EQ(d, 0x44556677u);
    EXPECT_EQ(q, 0x8899AABBCCDDEEFFull);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(s->GetPosition(), 19u);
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
    EXPECT_EQ(a->GetPosition(), 6u);

    auto e = MakeStream();
    e->WriteText("");
    EXPECT_EQ(e->GetPosition(), 1u);
    e->Rewind();
    char text[4] = "xyz";
    e->ReadText(text);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(e->GetPosition(), 1u);
}

TEST(NamedStreamTest, ReadsAndWritesShareOneCursor) {
    auto s = MakeStream();
    for (uint32_t k = 0; k < 5; ++k) Put<uint32_t>(*s, k + 1);  // 20 bytes
    s->Rewind();
    Put<uint32_t>(*s, 99);
    EXPECT_EQ(Get<uint32_t>(*s), 2u) << "a read right after a write continues after it";
    s->Rewind();
    std::vector<uint32_t> got(5);
    for (auto& v : got) v = Get<uint32_t>(*s);
    EXPECT_EQ(got, (std::vector<uint32_t>{99, 2, 3, 4, 5}));
    EXPECT_EQ(s->GetCapacity(), 64u);
}

TEST(NamedStreamTest, SetBufferCopiesResetsTheCursorAndKeepsNameAndVersion) {
    auto s = MakeStream("keep");
    s->SetVersion(7);
    Put<uint32_t>(*s, 1);
    const uint8_t src[] = {1, 2, 3, 4, 5};
    s->SetBuffer(src, sizeof src);
    EXPECT_EQ(Bytes(*s), std::vector<uint8_t>(src, src + 5));
    EXPECT_EQ(s->GetPosition(), 0u);
    EXPECT_EQ(s->GetVersion(), 7);
    EXPECT_STREQ(s->GetName().GetString(), "keep");
}

TEST(NamedStreamTest, SetBufferFromInsideItsOwnBuffer) {
    auto s = MakeStream();
    std::vector<uint8_t> fill(63);
    for (uint8_t k = 0; k < 63; ++k) fill[k] = k;
    s->WriteBytes(fill.data(), 63);
    s->SetBuffer(s->GetData() + 8, 16);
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
    EXPECT_FALSE(s->TryReadValue(&q)) << "the fast path does not cross the end";
    EXPECT_EQ(q, ~0ull);
    EXPECT_EQ(s->GetPosition(), 0u);
    EXPECT_EQ(Get<uint64_t>(*s), 0x030201ull);
    EXPECT_EQ(s->GetPosition(), 3u);
    EXPECT_EQ(Get<uint32_t>(*s), 0u);
    uint8_t raw[6];
    std::memset(raw, 0xEE, sizeof raw);
    s->Rewind();
    s->ReadBytes(raw, sizeof raw);
    const uint8_t expected[] = {1, 2, 3, 0, 0, 0};
    EXPECT_EQ(std::memcmp(raw, expected, sizeof raw), 0);
    EXPECT_EQ(s->GetPosition(), 3u);
}

TEST(NamedStreamBoundsTest, TextReadWithoutAZeroByteEndsAtTheBuffer) {
    auto s = MakeStream();
    s->SetBuffer("abcd", 4);
    char text[8];
    std::memset(text, 'x', sizeof text);
    s->ReadText(text);
    EXPECT_STREQ(text, "abcd");
    EXPECT_EQ(s->GetPosition(), 4u);
    s->Rewind();
    CString str;
    s->ReadString(str);
    EXPECT_STREQ(str.GetString(), "abcd");
    EXPECT_EQ(s->GetPosition(), 4u);
    s->ReadText(text);
    EXPECT_STREQ(text, "") << "at the end a text read yields the empty text";
}

TEST(NamedStreamBoundsTest, AWriteAfterAReadPastTheEndStaysInsideTheBuffer) {
    auto s = MakeStream();
    uint8_t sink[100];
    s->ReadBytes(sink, sizeof sink);  // would run 36 bytes past a 64-byte buffer
    EXPECT_EQ(s->GetPosition(), 64u);
    EXPECT_FALSE(s->TryWriteValue<uint32_t>(0xCAFEBABE)) << "a full buffer takes the slow way";
    Put<uint32_t>(*s, 0xCAFEBABE);
    EXPECT_EQ(s->GetCapacity(), 128u);
    EXPECT_EQ(s->GetPosition(), 68u);
    uint32_t n;
    std::memcpy(&n, s->GetData() + 64, 4);
    EXPECT_EQ(n, 0xCAFEBABEu);
}

TEST(NamedStreamBoundsTest, ACapacityBeyond32BitsDropsTheWrite) {
    // The rule's capacity is computed in 64 bits; one past 32 bits drops the write.
    EXPECT_EQ(CNamedStream::GrownCapacity(64, 0, 64), 128u);
    EXPECT_EQ(CNamedStream::GrownCapacity(64, 0, 200), 264u);
    EXPECT_EQ(CNamedStream::GrownCapacity(0xF0000000u, 0xEFFFFFF0u, 19), 0x1E0000000ull);
    EXPECT_EQ(CNamedStream::GrownCapacity(16, 16, 0xFFFFFFFFu), 0x10000000Full);
    auto s = MakeStream();
    Put<uint32_t>(*s, 7);
    const char ach[4] = {};
    // Dropped before any byte of the source is read: only its first bytes exist. Passed
    // through a volatile so that g++ -O2 does not warn of the copy that never happens.
    const void* volatile pSource = ach;
    s->WriteBytes(pSource, 0xFFFFFFFFu);
    EXPECT_EQ(s->GetCapacity(), 64u) << "4 + 0xFFFFFFFF does not fit";
    EXPECT_EQ(s->GetPosition(), 4u);
}

// Loading fills a buffer in pieces: the first at most 1 MiB and at most one byte more
// than the data is known to hold, then doubling what arrived, ending at exactly the
// size; small sizes come in one piece of their own size, and bytes lent for the record
// are filled where they lie.
TEST(NamedStreamTest, FillTakesTheBytesInBoundedPieces) {
    struct Case {
        uint32_t nSize;
        uint64_t nKnown;  // the bytes the data is known to hold
        bool bLent;       // the bytes are lent for the record (LendForFill)
        std::vector<uint32_t> pieces;
    };
    const uint32_t kMiB = 1u << 20;
    const uint64_t kUnknown = CNamedStream::kUnknownCount;
    const Case cases[] = {
        {0, kUnknown, false, {0}},
        {0, 0, true, {0}},
        {5, kUnknown, false, {5}},
        {5, 5, true, {5}},
        {kMiB, kUnknown, false, {kMiB}},
        {kMiB + 1, kUnknown, false, {kMiB, 1}},
        {5 * kMiB, kUnknown, false, {kMiB, kMiB, 2 * kMiB, kMiB}},
        {5 * kMiB, 3 * kMiB, false, {kMiB, kMiB, 2 * kMiB, kMiB}},
        {5 * kMiB, kMiB / 2 - 1, false, {kMiB / 2, kMiB / 2, kMiB, 2 * kMiB, kMiB}},
        {5 * kMiB, 0, false, {1, 1, 2, 4, 8}},
        {5 * kMiB, 5 * kMiB, false, {5 * kMiB}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.nSize) + ", known " + std::to_string(c.nKnown));
        auto s = MakeStream();
        Put<uint32_t>(*s, 1);
        std::vector<uint8_t> lent(c.nSize + 1);
        if (c.bLent) s->LendForFill(lent.data(), c.nSize);
        std::vector<uint32_t> pieces;
        uint8_t nNext = 0;
        // A claim that nothing backs stops, as a short read would, after a few pieces.
        struct CShort {};
        try {
            s->Fill(c.nSize, c.nKnown, [&](void* pb, uint32_t n) {
                if (pieces.size() == 5 && c.nKnown == 0) throw CShort();
                pieces.push_back(n);
                for (uint32_t i = 0; i < n; ++i) static_cast<uint8_t*>(pb)[i] = nNext++;
            });
        } catch (const CShort&) {
            EXPECT_EQ(pieces, c.pieces);
            EXPECT_EQ(s->GetCapacity(), 32u) << "what arrived, and room for one more piece";
            continue;
        }
        EXPECT_EQ(pieces, c.pieces);
        EXPECT_EQ(s->GetCapacity(), c.nSize);
        EXPECT_EQ(s->GetPosition(), 0u);
        if (c.bLent) {
            EXPECT_EQ(s->GetData(), lent.data()) << "filled where it lies";
        }
        EXPECT_NE(s->GetData(), nullptr) << "even no bytes are a buffer";
        bool bInOrder = true;
        for (uint32_t i = 0; i < c.nSize; ++i)
            bInOrder &= s->GetData()[i] == static_cast<uint8_t>(i);
        EXPECT_TRUE(bInOrder) << "each piece lands after the one before";
    }
}

}  // namespace
