/*
 * Checks the text that CHexDump writes to a stream, compared whole with what is expected. The
 * helper Dump() feeds the bytes in pieces of a chosen size and then finishes the dump, so a test
 * can vary the pieces without changing the data. The cases cover the layout of a line, the empty
 * run, the star for repeated lines, and independence from how the bytes arrive.
 */
#include "tools/text/HexDump.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Dump(const std::vector<uint8_t>& bytes, size_t nPiece) {
    std::ostringstream out;
    CHexDump dump(out);
    for (size_t i = 0; i < bytes.size(); i += nPiece) {
        // The last piece may be shorter: 300 bytes in pieces of 17 end with one of 11.
        dump.Write(bytes.data() + i, std::min(nPiece, bytes.size() - i));
    }
    // Must come before the text is taken, since the end offset is known only once no more bytes
    // follow.
    dump.Finish();
    return out.str();
}

std::vector<uint8_t> Bytes(const std::string& str) {
    return std::vector<uint8_t>(str.begin(), str.end());
}

TEST(HexDumpTest, ShowsOffsetHexAndCharactersSixteenBytesALine) {
    // The length 18 is given because the literal holds a NUL, at which the string would otherwise
    // end. It is also the end offset, 0x12.
    EXPECT_EQ(Dump(Bytes(std::string("hello\0world\x01\x7f~ ABC", 18)), 64),
              "00000000  68 65 6c 6c 6f 00 77 6f  72 6c 64 01 7f 7e 20 41  |hello.world..~ A|\n"
              "00000010  42 43                                             |BC|\n"
              "00000012\n");
}

TEST(HexDumpTest, AnEmptyRunIsItsEndOffsetAlone) {
    EXPECT_EQ(Dump({}, 16), "00000000\n");
}

TEST(HexDumpTest, CollapsesRepeatedLinesIntoAStar) {
    std::vector<uint8_t> bytes(64, 0);
    bytes[0] = 'x';
    bytes.push_back('y');
    // Of the three zero lines at 0x10, 0x20 and 0x30 the first is printed and the other two become
    // one star.
    EXPECT_EQ(Dump(bytes, 64),
              "00000000  78 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |x...............|\n"
              "00000010  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|\n"
              "*\n"
              "00000040  79                                                |y|\n"
              "00000041\n");
    // A full line that differs after a repeat is shown again.
    std::vector<uint8_t> lines(48, 0);
    // Only the very last byte differs, so a line must be compared in full before it is dropped.
    lines[47] = 1;
    EXPECT_EQ(Dump(lines, 48),
              "00000000  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|\n"
              "*\n"
              "00000020  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 01  |................|\n"
              "00000030\n");
}

TEST(HexDumpTest, GivesTheSameDumpHoweverTheBytesArriveInPieces) {
    std::vector<uint8_t> bytes;
    // Bytes 100 to 199 are zero, which gives five whole zero lines from 112 to 191, so the star
    // too is tested across pieces. The 300 bytes end in a line of 12.
    for (int i = 0; i < 300; ++i)
        bytes.push_back(static_cast<uint8_t>(i < 100 ? i : i < 200 ? 0 : i * 7));
    std::string strWhole = Dump(bytes, bytes.size());
    for (size_t nPiece : {1u, 3u, 15u, 16u, 17u, 100u})
        EXPECT_EQ(Dump(bytes, nPiece), strWhole) << nPiece;
}

}  // namespace
