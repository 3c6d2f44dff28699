// The fixed-width slots at the buffer's edges: reads that cross the end deliver the
// bytes there and zeros, leaving the cursor at the capacity; writes that exactly fill
// the free room still grow the buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/Sorvel.h"
#include "stream/NamedStream.h"

namespace {

// One row per fixed-width read slot, so a single loop can test them all. The results are widened
// to 64 bits to give the slots a common signature.
struct ReadSlot {
    const char* pszName;
    uint32_t nWidth;
    std::function<uint64_t(CSorvel&)> read;  // reads one value; the value, widened
};

// The table is built on the first call and then shared by reference.
const std::vector<ReadSlot>& ReadSlots() {
    static const std::vector<ReadSlot> theSlots = {
        {"ReadQWord", 8,
         [](CSorvel& s) {
             // All ones, here and in the other rows, so that a slot which stores nothing, or
             // leaves its high bytes alone, fails the comparison with zeros.
             uint64_t n = ~0ull;
             s.ReadQWord(&n);
             return n;
         }},
        {"ReadDWordA", 4,
         [](CSorvel& s) {
             uint32_t n = ~0u;
             s.ReadDWordA(&n);
             return uint64_t{n};
         }},
        {"ReadDWordB", 4,
         [](CSorvel& s) {
             int32_t n = -1;
             s.ReadDWordB(&n);
             // The cast to uint32_t comes first to prevent sign extension: an untouched -1 widens
             // to 0xFFFFFFFF, as in the unsigned rows.
             return uint64_t{static_cast<uint32_t>(n)};
         }},
        {"ReadDWordC", 4,
         [](CSorvel& s) {
             uint32_t n = ~0u;
             s.ReadDWordC(&n);
             return uint64_t{n};
         }},
        {"ReadWord", 2,
         [](CSorvel& s) {
             uint16_t n = 0xFFFF;
             s.ReadWord(&n);
             return uint64_t{n};
         }},
        {"ReadByte", 1,
         [](CSorvel& s) {
             uint8_t n = 0xFF;
             s.ReadByte(&n);
             return uint64_t{n};
         }},
    };
    return theSlots;
}

TEST(SorvelEdgeTest, AReadAcrossTheEndGivesTheBytesThereAndZeros) {
    // One byte for the leading ReadByte and eight for the widest slot. The loop's post-decrement
    // runs its body with nLeft from the width down to 0, so 1 + nLeft is at most 9.
    const uint8_t abBuffer[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
    for (const ReadSlot& slot : ReadSlots()) {
        // From a value wholly inside (capacity one past it) down to nothing left.
        for (uint32_t nLeft = slot.nWidth + 1; nLeft-- > 0;) {
            SCOPED_TRACE(std::string(slot.pszName) + ", bytes left " + std::to_string(nLeft));
            CSorvel store;
            ASSERT_EQ(store.CreateStream("s"), 0);
            store.SetStreamBuffer(abBuffer, 1 + nLeft);
            uint8_t nFirst = 0;
            // Moves the cursor to 1, so the read under test starts inside the buffer and not at
            // its first byte.
            store.ReadByte(&nFirst);
            // Little-endian, with missing high bytes left zero: for width 4 and 2 bytes left this
            // is 0x22 | 0x33 << 8 = 0x3322, and the cursor ends at 1 + 2 = 3.
            uint64_t nExpected = 0;
            for (uint32_t i = 0; i < slot.nWidth && i < nLeft; ++i)
                nExpected |= uint64_t{abBuffer[1 + i]} << (8 * i);
            EXPECT_EQ(slot.read(store), nExpected);
            uint32_t nAdvance = nLeft < slot.nWidth ? nLeft : slot.nWidth;
            EXPECT_EQ(store.GetCurrentStream()->GetPosition(), 1 + nAdvance);
            EXPECT_EQ(store.IsModified(), 1) << "from CreateStream only";
        }
    }
}

struct WriteSlot {
    const char* pszName;
    uint32_t nWidth;
    std::function<void(CSorvel&)> write;  // writes the bytes 0xA1, 0xA2, ... of its width
};

// The rule at the edge is that a write needs one byte more than its width to avoid a growth.
TEST(SorvelEdgeTest, AWriteThatFillsTheRoomExactlyGrowsTheBuffer) {
    const std::vector<WriteSlot> slots = {
        {"WriteQWord", 8, [](CSorvel& s) { s.WriteQWord(0xA8A7A6A5A4A3A2A1ull); }},
        {"WriteDWordA", 4, [](CSorvel& s) { s.WriteDWordA(0xA4A3A2A1u); }},
        {"WriteDWordB", 4, [](CSorvel& s) { s.WriteDWordB(static_cast<int32_t>(0xA4A3A2A1u)); }},
        {"WriteDWordC", 4, [](CSorvel& s) { s.WriteDWordC(0xA4A3A2A1u); }},
        {"WriteWord", 2, [](CSorvel& s) { s.WriteWord(0xA2A1); }},
        {"WriteByte", 1, [](CSorvel& s) { s.WriteByte(0xA1); }},
    };
    for (const WriteSlot& slot : slots) {
        // Free room one more than the width: no growth; exactly the width: growth.
        for (uint32_t nRoom : {slot.nWidth + 1, slot.nWidth}) {
            SCOPED_TRACE(std::string(slot.pszName) + ", room " + std::to_string(nRoom));
            CSorvel store;
            ASSERT_EQ(store.CreateStream("s"), 0);
            // Three bytes to stand before the write, then the free room. The 0x5A filling shows
            // later whether a growth kept the old bytes.
            const std::vector<uint8_t> initial(3 + nRoom, 0x5A);
            store.SetStreamBuffer(initial.data(), static_cast<uint32_t>(initial.size()));
            uint8_t ab[3];
            // Reading is what moves the cursor to 3, since reads and writes share it; the contents
            // stay as they were.
            store.ReadBytes(ab, 3);
            slot.write(store);
            const CNamedStream* pStream = store.GetCurrentStream();
            uint32_t nCapacity = static_cast<uint32_t>(initial.size());
            // WriteWord with room 2 starts from capacity 5 and must end at 10; with room 3 the
            // capacity stays 6.
            EXPECT_EQ(pStream->GetCapacity(), nRoom == slot.nWidth ? 2 * nCapacity : nCapacity);
            EXPECT_EQ(pStream->GetPosition(), 3 + slot.nWidth);
            for (uint32_t i = 0; i < slot.nWidth; ++i)
                EXPECT_EQ(pStream->GetData()[3 + i], 0xA1 + i) << i;
            for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(pStream->GetData()[i], 0x5A) << i;
            EXPECT_EQ(store.IsModified(), 1);
        }
    }
}

}  // namespace
