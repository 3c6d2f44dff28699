// Carrying a large stream from another store file costs the stream itself: no copy of
// its bytes beside it when the destination lacks it, and one while it replaces the
// destination's own stream of that name, whose old bytes go first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "host/ModuleLoader.h"
#include "tests/support/AllocationProbe.h"
#include "tests/support/ImageBuilder.h"
#include "tests/support/ScratchDir.h"
#include "tools/analysis/StoreFileReader.h"
#include "tools/files/StoreFile.h"

namespace {

// More than a run of small records, so that the record goes alone.
constexpr uint32_t kSize = 24u << 20;

// A store file of one stream 'big' of kSize bytes at nVersion; the bytes are a hole.
void WriteBigStore(const std::string& strPath, int32_t nVersion) {
    const std::string strHeader = CImageBuilder::Int32(1) +
                                  "\x03"
                                  "big" +
                                  CImageBuilder::Int32(nVersion) +
                                  CImageBuilder::Int32(static_cast<int32_t>(kSize));
    int hFile = ::open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(hFile, 0);
    ASSERT_EQ(::write(hFile, strHeader.data(), strHeader.size()),
              static_cast<ssize_t>(strHeader.size()));
    ASSERT_EQ(::ftruncate(hFile, static_cast<off_t>(strHeader.size() + kSize)), 0);
    ::close(hFile);
}

TEST(StoreFileMemoryTest, ALargeStreamIsCarriedWithoutASecondCopyOfItsBytes) {
    CModuleLoader loader(SORVEL_TEST_MODULE_PATH);
    CScratchDir dir;
    WriteBigStore(dir / "source.sv", 2);
    WriteBigStore(dir / "holds.sv", 1);
    CScratchDir::WriteFile(dir / "lacks.sv", CImageBuilder().Add("other", 1, "o").String());
    const struct {
        const char* pszLabel;
        const char* pszDest;  // null: a file that is not there yet
        CStoreFile::ETransfer eTransfer;
    } cases[] = {
        {"copy to a new file", nullptr, CStoreFile::ETransfer::copy},
        {"merge into a file that lacks it", "lacks.sv", CStoreFile::ETransfer::merge},
        // The old bytes go before the sender's copy comes, so that only the copy is
        // held beside the stream for the moment of the transfer.
        {"merge over a stream of its size", "holds.sv", CStoreFile::ETransfer::merge},
        {"copy over a stream of its size", "holds.sv", CStoreFile::ETransfer::copy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszLabel);
        CStoreFile dest(loader, dir / (c.pszDest != nullptr ? c.pszDest : "new.sv"));
        if (c.pszDest != nullptr) dest.Load();
        CStoreFileReader source(dir / "source.sv");
        CAllocationProbe::ResetPeakBytes();
        int64_t nBase = CAllocationProbe::GetLiveBytes();
        dest.TransferFrom(source, c.eTransfer, CStoreFile::EDuplicates::load,
                          [](const CTransferOutcome&) {});
        // The stream's bytes once, and a tenth more for buffers and the stores' records.
        EXPECT_LT(CAllocationProbe::GetPeakBytes() - nBase, int64_t{kSize} + kSize / 10);
        EXPECT_EQ(dest.GetVersion("big"), 2);
    }
}

}  // namespace
