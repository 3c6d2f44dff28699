/*
 * Checks that CPieceFile presents separate runs of memory, an empty one among them, as one
 * read-only file.
 */
#include "tools/files/PieceFile.h"

#include <gtest/gtest.h>

#include <string>

#include "sorvel/FileException.h"

namespace {

const uint8_t* Data(const std::string& str) {
    return reinterpret_cast<const uint8_t*>(str.data());
}

TEST(PieceFileTest, ReadsItsRunsAsOneAndSkipsAcrossThem) {
    const std::string strA = "head", strB = "", strC = "-body-", strD = "tail";
    CPieceFile file;
    file.AddRun(Data(strA), strA.size());
    file.AddRun(Data(strB), strB.size());
    file.AddRun(Data(strC), strC.size());
    file.AddRun(Data(strD), strD.size());
    EXPECT_EQ(file.GetLength(), 14u);
    char ach[16] = {};
    // Six bytes take "head", pass the empty run and stop inside "-body-"; skipping five drops
    // "ody-" and the "t" of "tail", which leaves "ail".
    EXPECT_EQ(file.Read(ach, 6), 6u);
    EXPECT_EQ(std::string(ach, 6), "head-b");
    EXPECT_EQ(file.Skip(5), 5u);
    EXPECT_EQ(file.GetPosition(), 11u);
    EXPECT_EQ(file.Read(ach, 16), 3u) << "fewer only at the end";
    EXPECT_EQ(std::string(ach, 3), "ail");
    EXPECT_EQ(file.Read(ach, 16), 0u);
    EXPECT_EQ(file.Skip(9), 0u);
    EXPECT_THROW(file.Write("x", 1), CFileException);
}

}  // namespace
