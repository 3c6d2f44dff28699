// Scanning takes memory for the headers only, however large the streams or the lengths
// a file claims.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "sorvel/File.h"
#include "sorvel/MemFile.h"
#include "tests/support/AllocationProbe.h"
#include "tests/tools/ImageBuilder.h"
#include "tests/tools/ScratchDir.h"
#include "tools/RecordScanner.h"
#include "tools/ToolError.h"

namespace {

// 1 MiB, far below the 1 GiB of a single stream, so reading even one stream whole into memory
// would break the limit.
constexpr int64_t kMaxPeak = 1 << 20;

TEST(ScannerMemoryTest, StreamsOfGibibytesArePassedOverNotRead) {
    // Three streams of 1 GiB each, in a sparse file: only the headers take disk space.
    CScratchDir dir;
    const std::string strPath = dir / "huge.sv";
    // 1073741824 still fits a signed 32-bit size field, while the three streams together carry
    // file offsets past 2147483647.
    const uint32_t nSize = 1u << 30;
    {
        int hFile = ::open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(hFile, 0);
        std::string strCount = CImageBuilder::Int32(3);
        ASSERT_EQ(::pwrite(hFile, strCount.data(), 4, 0), 4);
        off_t nAt = 4;
        for (char chName : {'a', 'b', 'c'}) {
            // The header is written out by hand: length byte 1, the one-letter name, the version
            // and the size, 10 bytes in all.
            std::string strHeader = std::string(1, '\x01') + chName + CImageBuilder::Int32(1) +
                                    CImageBuilder::Int32(static_cast<int32_t>(nSize));
            ASSERT_EQ(::pwrite(hFile, strHeader.data(), strHeader.size(), nAt),
                      static_cast<ssize_t>(strHeader.size()));
            // Steps over the stream's bytes without writing them, which leaves a hole. The headers
            // land at 4, 1073741838 and 2147483672.
            nAt += static_cast<off_t>(strHeader.size()) + nSize;
        }
        // Nothing is written after the third header, so the file has to be extended to its full
        // length of 3221225506 bytes; otherwise the last stream would run past the end.
        ASSERT_EQ(::ftruncate(hFile, nAt), 0);
        ::close(hFile);
    }
    // The peak is reset and the base taken after the file is made, so that only the scan counts.
    CAllocationProbe::ResetPeakBytes();
    int64_t nBase = CAllocationProbe::GetLiveBytes();
    CFile file(strPath.c_str(), CFile::modeRead);
    CRecordScanner scanner(file, strPath);
    CStreamRecord rec;
    int nCount = 0;
    while (scanner.Next(rec)) {
        EXPECT_EQ(rec.m_nSize, nSize);
        ++nCount;
    }
    EXPECT_EQ(nCount, 3);
    EXPECT_LT(CAllocationProbe::GetPeakBytes() - nBase, kMaxPeak);
}

TEST(ScannerMemoryTest, ANameLengthTheFileDoesNotBackCostsOnlyWhatIsThere) {
    // The long length form claims 4294967295 characters, and only 1000 follow.
    const std::string strImage =
        CImageBuilder::Int32(1) + "\xff\xff\xff\xff\xff\xff\xff" + std::string(1000, 'n');
    CMemFile file(reinterpret_cast<const uint8_t*>(strImage.data()), strImage.size());
    CAllocationProbe::ResetPeakBytes();
    int64_t nBase = CAllocationProbe::GetLiveBytes();
    CRecordScanner scanner(file, "f.sv");
    CStreamRecord rec;
    EXPECT_THROW(scanner.Next(rec), CToolError);
    // The peak is compared, not the live bytes, since a large buffer freed while the exception
    // unwinds would no longer show in those.
    EXPECT_LT(CAllocationProbe::GetPeakBytes() - nBase, kMaxPeak);
}

}  // namespace
