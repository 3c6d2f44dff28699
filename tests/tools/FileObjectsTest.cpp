// The program's own file objects: the measuring sink and the progress file.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "host/SpanFile.h"
#include "sorvel/FileException.h"
#include "sorvel/MemFile.h"
#include "tools/NullFile.h"
#include "tools/ProgressFile.h"

namespace {

const uint8_t* Data(const std::string& str) {
    return reinterpret_cast<const uint8_t*>(str.data());
}

TEST(NullFileTest, CountsWhatIsWrittenAndHoldsNothing) {
    CNullFile file;
    file.Write("abc", 3);
    file.Write(nullptr, 0);
    file.Write("defgh", 5);
    EXPECT_EQ(file.GetLength(), 8u);
    EXPECT_EQ(file.GetPosition(), 8u);
    char ch;
    EXPECT_EQ(file.Read(&ch, 1), 0u);
}

class ProgressFileTest : public ::testing::Test {
protected:
    static constexpr uint64_t kLarge = CProgressFile::kMinimumBytes + 1024 * 1024;
    // Writes nTotal bytes in pieces through a progress file drawing on m_out.
    void WriteThrough(uint64_t nTotal, std::ostream* pOut) {
        CNullFile sink;
        CProgressFile progress(sink, nTotal, pOut, "saving big.sv");
        std::vector<uint8_t> piece(64 * 1024);
        for (uint64_t n = 0; n < nTotal; n += piece.size()) {
            progress.Write(piece.data(),
                           static_cast<uint32_t>(std::min<uint64_t>(piece.size(), nTotal - n)));
        }
        EXPECT_EQ(progress.GetBytesPassed(), nTotal);
        EXPECT_EQ(sink.GetLength(), nTotal);
        progress.Finish();
    }
    std::ostringstream m_out;
};

TEST_F(ProgressFileTest, DrawsABarThatRedrawsInPlaceAndEndsItsLine) {
    WriteThrough(kLarge, &m_out);
    std::string str = m_out.str();
    ASSERT_FALSE(str.empty());
    EXPECT_EQ(str.front(), '\r');
    EXPECT_EQ(str.back(), '\n');
    EXPECT_NE(str.find("\rsaving big.sv [..............................]   1%"), std::string::npos)
        << str.substr(0, 200);
    EXPECT_NE(str.find("\rsaving big.sv [##############################] 100%  5.0 of 5.0 MiB\n"),
              std::string::npos);
    size_t nRedraws = static_cast<size_t>(std::count(str.begin(), str.end(), '\r'));
    EXPECT_LE(nRedraws, 101u) << "a redraw only when the percentage changes";
    EXPECT_GE(nRedraws, 50u);
}

TEST_F(ProgressFileTest, DrawsNothingForSmallWorkOrWithoutAStream) {
    WriteThrough(CProgressFile::kMinimumBytes, &m_out);
    EXPECT_EQ(m_out.str(), "");
    WriteThrough(kLarge, nullptr);
}

TEST_F(ProgressFileTest, CountsReadsAndSkipsAndPassesFailuresOn) {
    const std::string strData(100, 'd');
    CMemFile inner(Data(strData), strData.size());
    CProgressFile progress(inner, strData.size(), &m_out, "loading");
    uint8_t ab[30];
    EXPECT_EQ(progress.Read(ab, 30), 30u);
    EXPECT_EQ(progress.Skip(50), 50u);
    EXPECT_EQ(progress.Read(ab, 30), 20u);
    EXPECT_EQ(progress.GetBytesPassed(), 100u);
    EXPECT_EQ(progress.GetPosition(), 100u);
    EXPECT_EQ(progress.GetLength(), 100u);
    CSpanFile readOnly;
    CProgressFile failing(readOnly, 10, nullptr, "saving");
    EXPECT_THROW(failing.Write("x", 1), CFileException);
    EXPECT_EQ(failing.GetBytesPassed(), 0u) << "a failed write passed nothing";
}

}  // namespace
