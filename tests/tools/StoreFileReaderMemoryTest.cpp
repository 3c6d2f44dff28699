// Reading a store file takes memory for the headers only, however large the streams or
// the lengths that a file claims, and one header at a time, however many names it holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <streambuf>
#include <string>
#include <vector>

#include "sorvel/MemFile.h"
#include "sorvel/StoreFormat.h"
#include "tests/support/AllocationProbe.h"
#include "tests/support/ImageBuilder.h"
#include "tests/support/ScratchDir.h"
#include "tools/analysis/StoreFileReader.h"
#include "tools/commands/CommandRunner.h"
#include "tools/text/ToolError.h"

namespace {

constexpr int64_t kMaxPeak = 1 << 20;

TEST(StoreFileReaderMemoryTest, StreamsOfGibibytesArePassedOverNotRead) {
    // Three streams of 1 GiB each, in a sparse file: only the headers take disk space.
    CScratchDir dir;
    const std::string strPath = dir / "huge.sv";
    const uint32_t nSize = 1u << 30;
    {
        int hFile = ::open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(hFile, 0);
        std::string strCount = CImageBuilder::Int32(3);
        ASSERT_EQ(::pwrite(hFile, strCount.data(), 4, 0), 4);
        off_t nAt = 4;
        for (char chName : {'a', 'b', 'c'}) {
            std::string strHeader = std::string(1, '\x01') + chName + CImageBuilder::Int32(1) +
                                    CImageBuilder::Int32(static_cast<int32_t>(nSize));
            ASSERT_EQ(::pwrite(hFile, strHeader.data(), strHeader.size(), nAt),
                      static_cast<ssize_t>(strHeader.size()));
            nAt += static_cast<off_t>(strHeader.size()) + nSize;
        }
        ASSERT_EQ(::ftruncate(hFile, nAt), 0);
        ::close(hFile);
    }
    CAllocationProbe::ResetPeakBytes();
    int64_t nBase = CAllocationProbe::GetLiveBytes();
    CStoreFileReader reader(strPath);
    // Twice, as the commands that print read it: the second pass goes back, not anew.
    for (int nPass = 0; nPass < 2; ++nPass) {
        int nCount = 0;
        EXPECT_TRUE(reader.Scan([&](const CRecordHeader& header) {
            EXPECT_EQ(header.m_nSize, nSize);
            ++nCount;
            return true;
        }));
        EXPECT_EQ(nCount, 3);
    }
    EXPECT_LT(CAllocationProbe::GetPeakBytes() - nBase, kMaxPeak);
}

// Claims that the file does not back: a 4 GiB name and a 2 GiB stream over a few bytes,
// and a 4 GiB name over several MiB. A name that the data may not back is gathered in
// pieces of kFirstReadPiece, so it costs the bytes that are there and a piece or two.
TEST(StoreFileReaderMemoryTest, LengthsTheFileDoesNotBackCostOnlyWhatIsThere) {
    constexpr int64_t kPiece = sorvel::format::kFirstReadPiece;
    const std::string strClaim = "\xff\xff\xff\xff\xff\xff\xff";
    const struct {
        const char* pszLabel;
        std::string strImage;
        int64_t nMaxPeak;
    } cases[] = {
        {"a name over 1000 bytes", CImageBuilder::Int32(1) + strClaim + std::string(1000, 'n'),
         2 * kPiece},
        {"a stream over 1000 bytes",
         CImageBuilder().AddWithSize("big", 1, INT32_MAX, Bytes(1000, 'b')).String(), 2 * kPiece},
        {"a name over 6 MiB", CImageBuilder::Int32(1) + strClaim + std::string(6 * kPiece, 'n'),
         8 * kPiece},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszLabel);
        CMemFile file(reinterpret_cast<const uint8_t*>(c.strImage.data()), c.strImage.size());
        CAllocationProbe::ResetPeakBytes();
        int64_t nBase = CAllocationProbe::GetLiveBytes();
        CStoreFileReader reader(file, "f.sv");
        EXPECT_THROW(reader.Scan([&reader](const CRecordHeader&) {
            char ach[256];
            while (reader.ReadData(ach, sizeof ach) != 0) {
            }
            return true;
        }),
                     CToolError);
        EXPECT_LT(CAllocationProbe::GetPeakBytes() - nBase, c.nMaxPeak);
    }
}

// Output that goes nowhere, so that only the command's own memory is counted.
class CDiscardingBuffer final : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char* /*pch*/, std::streamsize n) override { return n; }
};

TEST(StoreFileReaderMemoryTest, CommandsThatReadAFileHoldOneNameAtATime) {
    // Sixteen names of 512 KiB each: the commands may hold one and its printed forms,
    // never half of them.
    constexpr uint32_t kNameBytes = 1u << 19;
    CScratchDir dir;
    const std::string strPath = dir / "names.sv";
    CImageBuilder image;
    for (int i = 0; i < 16; ++i) {
        std::string strName(kNameBytes, 'n');
        strName.replace(0, 2, std::to_string(10 + i));
        image.Add(strName, 1, "");
    }
    CScratchDir::WriteFile(strPath, image.String());
    CDiscardingBuffer buffer;
    std::ostream out(&buffer);
    const std::vector<std::vector<const char*>> commands = {
        {"sorvel", "ls", strPath.c_str()},
        {"sorvel", "ls", "--json", strPath.c_str()},
        {"sorvel", "check", strPath.c_str()},
        {"sorvel", "dump", strPath.c_str()},
    };
    for (const std::vector<const char*>& args : commands) {
        SCOPED_TRACE(std::string(args[1]) + " " + args[2]);
        // The runner is made first: only the command's own memory is counted.
        CCommandRunner runner(out, out, nullptr, -1);
        CAllocationProbe::ResetPeakBytes();
        int64_t nBase = CAllocationProbe::GetLiveBytes();
        int nExit = runner.Run(static_cast<int>(args.size()), args.data());
        EXPECT_EQ(nExit, 0);
        EXPECT_LT(CAllocationProbe::GetPeakBytes() - nBase, 8 * int64_t{kNameBytes});
    }
}

}  // namespace
