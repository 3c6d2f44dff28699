// The program's own file objects: the measuring sink and the progress file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "sorvel/FileException.h"
#include "sorvel/MemFile.h"
#include "tools/files/NullFile.h"
#include "tools/files/PieceFile.h"
#include "tools/files/ProgressFile.h"

namespace {

// Drives the program's file objects against in-memory files, with no real clock or terminal.
// CProgressFile wraps another CFile, passes reads, writes and skips through, and draws a bar for
// them on a stream. The fixture gives it a string stream and a clock that advances by a fixed step
// per reading, so the tests can predict rates, times and the number of draws. Finish leaves the
// completed bar on its line, while destruction without Finish erases it, which is why several
// tests close a scope before they read the output.
const uint8_t* Data(const std::string& str) {
    return reinterpret_cast<const uint8_t*>(str.data());
}

TEST(NullFileTest, CountsWhatIsWrittenAndHoldsNothing) {
    CNullFile file;
    file.Write("abc", 3);
    // A null buffer is fine with a count of zero and adds nothing to the length.
    file.Write(nullptr, 0);
    file.Write("defgh", 5);
    EXPECT_EQ(file.GetLength(), 8u);
    EXPECT_EQ(file.GetPosition(), 8u);
    char ch;
    EXPECT_EQ(file.Read(&ch, 1), 0u);
}

class ProgressFileTest : public ::testing::Test {
protected:
    static constexpr uint64_t kLarge = 8 * 1024 * 1024;
    // A clock that moves nStep milliseconds each time it is read.
    CProgressFile::CClock Clock(uint64_t nStep) {
        // The time lives in the fixture, so a test can still read the total elapsed after the
        // progress file is gone.
        return [this, nStep] { return m_nNow += nStep; };
    }
    // The percentages of the bars drawn on m_out, in order.
    std::vector<int> Percentages() const {
        std::vector<int> percentages;
        const std::string str = m_out.str();
        // Each bar closes with "] " and a percentage three characters wide. stoi skips the
        // padding, so " 50" gives 50. A label used with this must not hold "] " itself.
        for (size_t nAt = str.find("] "); nAt != std::string::npos; nAt = str.find("] ", nAt + 1))
            percentages.push_back(std::stoi(str.substr(nAt + 2, 3)));
        return percentages;
    }
    std::ostringstream m_out;
    uint64_t m_nNow = 0;
};

// The archive hands a stream's bytes over in one call: the bar still moves by about 1%.
TEST_F(ProgressFileTest, OneLargeWriteOrReadMovesTheBarByAboutOnePercent) {
    std::vector<uint8_t> bytes(kLarge);
    for (bool bWrite : {true, false}) {
        SCOPED_TRACE(bWrite ? "write" : "read");
        // Empties the stream, or the read round would count the write round's bars too.
        m_out.str("");
        CNullFile sink;
        CMemFile source(bytes.data(), bytes.size());
        // A whole second passes between clock readings, so the limit on redraws does not hide
        // steps of the bar.
        CProgressFile progress(bWrite ? static_cast<CFile&>(sink) : source, kLarge, &m_out,
                               "saving big.sv", Clock(1000));
        if (bWrite) {
            progress.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
            EXPECT_EQ(sink.GetLength(), kLarge);
        } else {
            EXPECT_EQ(progress.Read(bytes.data(), static_cast<uint32_t>(bytes.size())), kLarge);
        }
        progress.Finish();
        std::vector<int> percentages = Percentages();
        ASSERT_GE(percentages.size(), 90u) << m_out.str().substr(0, 300);
        EXPECT_LE(percentages.front(), 1);
        EXPECT_EQ(percentages.back(), 100);
        // The last draw is left out because Finish may repeat 100%, which would not be greater
        // than the one before.
        for (size_t i = 1; i + 1 < percentages.size(); ++i) {
            EXPECT_GT(percentages[i], percentages[i - 1]) << i;
            EXPECT_LE(percentages[i], percentages[i - 1] + 2) << "a jump at draw " << i;
        }
    }
}

TEST_F(ProgressFileTest, RedrawsAtMostTenTimesASecond) {
    std::vector<uint8_t> bytes(kLarge);
    {
        CNullFile sink;
        // 2 ms a piece: the whole write takes about 200 ms.
        CProgressFile progress(sink, kLarge, &m_out, "saving big.sv", Clock(2));
        progress.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
        progress.Finish();
    }
    size_t nDraws = Percentages().size();
    EXPECT_GE(nDraws, 2u) << m_out.str();
    // Beyond the first draw and the one from Finish, only one fits in each redraw interval. At 100
    // ms an interval, a write of 200 ms may draw 2 + 2 = 4 times.
    EXPECT_LE(nDraws, 2u + m_nNow / CProgressFile::kRedrawMilliseconds) << m_out.str();
}

TEST_F(ProgressFileTest, ShowsTheBytesTheRateAndTheTimeLeftAndEndsItsLine) {
    // 100 pieces of 64 KiB, each 100 ms after the one before: 640 KiB/s, 10 s in all.
    const uint64_t nTotal = 100 * 65536;
    std::vector<uint8_t> bytes(nTotal);
    {
        CNullFile sink;
        CProgressFile progress(sink, nTotal, &m_out, "saving big.sv", Clock(100));
        progress.Write(bytes.data(), static_cast<uint32_t>(nTotal));
        progress.Finish();
    }
    const std::string str = m_out.str();
    // Half of 6.25 MiB is 3.125, shown as 3.1, and fills 8 of the 16 cells. The rate is 0.625
    // MiB/s, so the other half takes 5 s.
    EXPECT_NE(str.find("\rsaving big.sv [########........]  50% 3.1 of 6.2 MiB 0.6 MiB/s 0:05 "
                       "left\033[K"),
              std::string::npos)
        << str.substr(0, 400);
    // The finished bar shows the whole time taken in place of the time left. It is shorter by the
    // word "left", so the trailing escape sequence must clear what the earlier draw put there.
    const std::string strEnd =
        "\rsaving big.sv [################] 100% 6.2 of 6.2 MiB 0.6 MiB/s 0:10\033[K\n";
    ASSERT_GE(str.size(), strEnd.size());
    EXPECT_EQ(str.substr(str.size() - strEnd.size()), strEnd) << "the end state, and a new line";
}

TEST_F(ProgressFileTest, ALongLabelIsCutToKeepTheBarOnOneLine) {
    std::vector<uint8_t> bytes(kLarge);
    {
        CNullFile sink;
        CProgressFile progress(sink, kLarge, &m_out, "saving /" + std::string(100, 'd') + "/big.sv",
                               Clock(1000));
        progress.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
        progress.Finish();
    }
    std::istringstream lines(m_out.str());
    size_t nLines = 0;
    // Each draw starts with a carriage return, so splitting there gives one draw a piece, after an
    // empty first one.
    for (std::string strLine; std::getline(lines, strLine, '\r');) {
        if (strLine.empty()) continue;
        ++nLines;
        std::string strShown = strLine.substr(0, strLine.find('\033'));
        // At 79 columns the bar does not wrap on a terminal of 80. A carriage return goes back
        // only to the start of the current row, so a wrapped bar could not be drawn over.
        EXPECT_LE(strShown.size(), 79u) << strShown;
        EXPECT_EQ(strShown.rfind("saving ...", 0), 0u) << strShown;
        EXPECT_NE(strShown.find("d/big.sv ["), std::string::npos) << "the end of the path stays";
    }
    // Makes sure that the checks in the loop ran on many draws, not on an empty output.
    EXPECT_GT(nLines, 50u);
}

// Work that fails part-way leaves no bar behind for the line that says why.
TEST_F(ProgressFileTest, AnUnfinishedBarIsErased) {
    std::vector<uint8_t> bytes(kLarge / 2);
    {
        // Finish is not called here, as when an exception leaves the work early, so the erasing is
        // left to the destructor.
        CNullFile sink;
        CProgressFile progress(sink, kLarge, &m_out, "saving big.sv", Clock(1000));
        progress.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    const std::string str = m_out.str();
    ASSERT_GE(str.size(), 4u);
    EXPECT_EQ(str.substr(str.size() - 4), "\r\033[K");
    // Without a new line the cursor stays on the erased row, and the message that follows takes
    // the bar's place.
    EXPECT_EQ(str.find('\n'), std::string::npos);
}

// For the program's signal handler: while a bar is open, ClearForSignal erases it on
// standard error; afterwards it writes nothing.
TEST_F(ProgressFileTest, ClearForSignalErasesAnOpenBarOnStandardError) {
    int aPipe[2];
    ASSERT_EQ(::pipe(aPipe), 0);
    int hSaved = ::dup(STDERR_FILENO);
    // A pipe takes the place of standard error. The bars go to m_out, so the pipe receives just
    // what ClearForSignal writes.
    ASSERT_GE(::dup2(aPipe[1], STDERR_FILENO), 0);
    // No bar is open yet, so this call must add nothing to the pipe.
    CProgressFile::ClearForSignal();
    {
        std::vector<uint8_t> bytes(kLarge / 2);
        CNullFile sink;
        CProgressFile progress(sink, kLarge, &m_out, "saving big.sv", Clock(1000));
        progress.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
        CProgressFile::ClearForSignal();
        progress.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
        progress.Finish();
    }
    // The bar has been finished by now, and erasing would wipe a line that no longer belongs to
    // it.
    CProgressFile::ClearForSignal();
    ::dup2(hSaved, STDERR_FILENO);
    ::close(hSaved);
    ::close(aPipe[1]);
    std::string strWritten;
    char ach[64];
    // The read ends only when no write end is open. Standard error was one of them, so it has to
    // be restored and aPipe[1] closed first, or this loop would block.
    for (ssize_t n; (n = ::read(aPipe[0], ach, sizeof ach)) > 0;) strWritten.append(ach, n);
    ::close(aPipe[0]);
    // Three calls, one erasure: only the call made between the two writes met an open bar.
    EXPECT_EQ(strWritten, "\r\033[K");
}

TEST_F(ProgressFileTest, DrawsNothingForSmallWorkOrWithoutAStream) {
    std::vector<uint8_t> bytes(kLarge);
    // The first round has a stream but a total of just kMinimumBytes, which is still too small for
    // a bar. The second is large enough but has no stream. Bytes are counted in both.
    for (uint64_t nTotal : {CProgressFile::kMinimumBytes, kLarge}) {
        CNullFile sink;
        CProgressFile progress(sink, nTotal, nTotal == kLarge ? nullptr : &m_out, "saving",
                               Clock(1000));
        progress.Write(bytes.data(), static_cast<uint32_t>(nTotal));
        EXPECT_EQ(progress.GetBytesPassed(), nTotal);
        progress.Finish();
    }
    EXPECT_EQ(m_out.str(), "");
}

TEST_F(ProgressFileTest, CountsReadsAndSkipsAndPassesFailuresOn) {
    const std::string strData(100, 'd');
    CMemFile inner(Data(strData), strData.size());
    CProgressFile progress(inner, strData.size(), &m_out, "loading");
    uint8_t ab[30];
    EXPECT_EQ(progress.Read(ab, 30), 30u);
    EXPECT_EQ(progress.Skip(50), 50u);
    // After 30 read and 50 skipped, only 20 of the 100 bytes remain, so this read comes up short.
    // The count adds what was delivered, not the 30 asked for.
    EXPECT_EQ(progress.Read(ab, 30), 20u);
    EXPECT_EQ(progress.GetBytesPassed(), 100u);
    EXPECT_EQ(progress.GetPosition(), 100u);
    EXPECT_EQ(progress.GetLength(), 100u);
    CPieceFile readOnly;
    CProgressFile failing(readOnly, 10, nullptr, "saving");
    // The inner file refuses the write, and its exception must reach the caller unchanged in type.
    EXPECT_THROW(failing.Write("x", 1), CFileException);
    EXPECT_EQ(failing.GetBytesPassed(), 0u) << "a failed write passed nothing";
}

}  // namespace
