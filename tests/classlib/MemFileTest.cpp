/*
 * Checks CMemFile, a file held in memory: how it grows, what it copies, and how reads, writes and
 * skips move its single position. The contents are examined through GetData and GetLength, which
 * do not depend on that position.
 */
#include "sorvel/MemFile.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + 1);
    return v;
}

// Copies the bytes out, so the result stays valid when the file later changes.
std::vector<uint8_t> Contents(const CMemFile& file) {
    return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

TEST(MemFileTest, AnEmptyFileGrowsAsItIsWritten) {
    CMemFile file;
    EXPECT_EQ(file.GetLength(), 0u);
    uint8_t b;
    EXPECT_EQ(file.Read(&b, 1), 0u);
    // Pieces of uneven sizes across many growth steps, one far larger than the rest.
    std::vector<uint8_t> data = Pattern(3 * 1000 * 1000);
    size_t nDone = 0;
    // The running lengths are 1, 256, 512, 7512 and 1007512; the write after the loop adds the
    // remaining 1992488. Comparing everything at the end shows that no growth step lost or moved
    // earlier bytes.
    for (size_t nPiece : {1, 255, 256, 7000, 1000000}) {
        file.Write(data.data() + nDone, static_cast<uint32_t>(nPiece));
        nDone += nPiece;
        EXPECT_EQ(file.GetLength(), nDone);
        EXPECT_EQ(file.GetPosition(), nDone);
    }
    file.Write(data.data() + nDone, static_cast<uint32_t>(data.size() - nDone));
    file.Close();  // the bytes stay readable
    EXPECT_EQ(Contents(file), data);
}

TEST(MemFileTest, AFileMadeFromBytesHoldsItsOwnCopyAndReadsFromTheStart) {
    std::vector<uint8_t> data = Pattern(100);
    CMemFile file(data.data(), data.size());
    data[0] ^= 0xFF;  // the file does not see later changes of the caller's bytes
    std::vector<uint8_t> got(100);
    EXPECT_EQ(file.Read(got.data(), 30), 30u);
    EXPECT_EQ(file.Skip(20), 20u);
    EXPECT_EQ(file.GetPosition(), 50u);
    // The position is 50 after 30 bytes read and 20 skipped, so 50 of the 70 asked for are left.
    // They land in got[30] to got[79] and are bytes 50 to 99 of the source.
    EXPECT_EQ(file.Read(got.data() + 30, 70), 50u);  // fewer at the end
    EXPECT_EQ(file.Skip(5), 0u);
    // The second flip restores the caller's byte, so data can serve as the expected value again.
    data[0] ^= 0xFF;
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 30),
              std::vector<uint8_t>(data.begin(), data.begin() + 30));
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 30, got.begin() + 80),
              std::vector<uint8_t>(data.begin() + 50, data.end()));

    CMemFile empty(nullptr, 0);
    EXPECT_EQ(empty.GetLength(), 0u);
    EXPECT_EQ(empty.Read(got.data(), 1), 0u);
}

TEST(MemFileTest, ReadsAndWritesShareOnePosition) {
    const uint8_t ab[] = {1, 2, 3, 4, 5};
    CMemFile file(ab, sizeof ab);
    uint8_t b;
    file.Read(&b, 1);
    file.Read(&b, 1);
    // Two reads have moved the position to 2, and the write starts there. It ends at 4, inside the
    // five bytes, so the length does not change; the next write covers offsets 4 and 5 and makes
    // it 6.
    file.Write("xy", 2);  // overwrites 3 and 4
    EXPECT_EQ(file.GetLength(), 5u);
    file.Write("zw", 2);  // overwrites 5 and extends by one
    EXPECT_EQ(Contents(file), (std::vector<uint8_t>{1, 2, 'x', 'y', 'z', 'w'}));
    EXPECT_EQ(file.Read(&b, 1), 0u);
}

}  // namespace
