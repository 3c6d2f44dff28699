// Loading while each allocation fails in turn. A fresh stream entry that cannot be had
// (a new block of entries) stops the load with 0; a name or the buffer of a large record
// that cannot be had lets std::bad_alloc through. Either way the records before stay, the record
// being read is dropped (the stream it would have replaced stays), a current stream that was
// replaced is no longer current, and the flag is 1 once a record was applied and keeps its value
// otherwise.
#include <string>
#include <vector>

#include "sorvel/Archive.h"
#include "sorvel/MemFile.h"
#include "tests/alloc/FailureSweep.h"
#include "tests/support/AllocationProbe.h"
#include "tests/support/model/StoreImage.h"

namespace {

using P = CStoreProgram;
using Record = CStoreImage::Record;

std::vector<uint8_t> Pattern(size_t nCount, uint8_t nSeed) {
    std::vector<uint8_t> bytes(nCount);
    for (size_t i = 0; i < nCount; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + nSeed);
    return bytes;
}

// The image loads into store A through an archive made before the allocations count.
CFailureSweep LoadSweep(const CStoreProgram& setup, const std::vector<uint8_t>& image) {
    return CFailureSweep(
        setup,
        [image](CSorvel& a, CSorvel&, const CFailureSweep::Arm& arm,
                CFailureSweep::Results& results) {
            CMemFile file(image.data(), image.size());
            CArchive ar(&file, CArchive::load);
            arm();
            results.Add(static_cast<OVSorvel&>(a).Serialize(ar));
        },
        [image](CStoreModel& a, CStoreModel&, CFailureSweep::Results& results) {
            results.Add(a.Load(CStoreImage::Read(image.data(), image.size())));
        });
}

class LoadFailureTest : public CFailureSweepTest {};

TEST_F(LoadFailureTest, LoadingIntoAStoreThatHoldsStreams) {
    // Long names are the class-library layer's allocations, and a small record's
    // entry comes after its name with no allocation of its own behind it to stand in.
    if (!CAllocationProbe::ReachesLibraries())
        GTEST_SKIP() << "the allocations to fail are the class-library layer's or the module's";
    // Store A: "a" (current), "ab" and a 300-character stream, just saved.
    P setup;
    setup.Create(0, 1).WriteRun(0, 30, 1).Create(0, 3).Create(0, 11).WriteText(0, P::kindText,
                                                                               "old");
    setup.SaveLoad(0, 1).Select(0, 1);
    struct Case {
        const char* pszLabel;
        std::vector<Record> records;
    };
    const Case cases[] = {
        {"records that replace the current stream, add, carry long names and nothing",
         {{"new", 1, Pattern(20, 2)},
          {"a", 2, Pattern(64, 3)},
          {"a-name-longer-than-16", 3, Pattern(100, 4)},
          {"", 1, {}},
          {std::string(300, 'n'), -1, Pattern(5, 5)},
          {"larger than an entry carries", 5, Pattern(5000, 9)}}},
        // Read in pieces that each take a larger buffer.
        {"a record larger than the first piece of a buffer",
         {{"ab", 4, Pattern(3u << 20, 6)}, {"after", 1, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLabel);
        CFailureSweep sweep = LoadSweep(setup, CStoreImage::Write(c.records));
        sweep.Run();
    }
}

// Twenty entries of 1 KiB fill more than one block: the second block's allocation stops
// the load where it is needed. The names are short, so every allocation is the store's.
TEST_F(LoadFailureTest, RecordsThatFillMoreThanOneBlockOfEntries) {
    P setup;
    setup.Create(0, 1).WriteRun(0, 30, 1).SaveLoad(0, 1).Select(0, 1);
    std::vector<Record> records;
    for (int i = 0; i < 20; ++i)
        records.push_back({"r" + std::to_string(i), 1, Pattern(1024, static_cast<uint8_t>(i))});
    CFailureSweep sweep = LoadSweep(setup, CStoreImage::Write(records));
    sweep.Run();
    EXPECT_GE(sweep.GetAllocationCount(), 2u) << "a block for the first entries, and one more";
}

TEST_F(LoadFailureTest, LoadingIntoAnEmptyStore) {
    CFailureSweep sweep = LoadSweep(
        CStoreProgram(), CStoreImage::Write({{"x", 1, Pattern(10, 7)}, {"x", 2, Pattern(3, 8)}}));
    sweep.Run();
    // Both records are small enough to come with their entries.
    std::vector<CModelFaults::EPlace> expected = {CModelFaults::EPlace::stream,
                                                  CModelFaults::EPlace::stream};
    EXPECT_EQ(sweep.GetPlaces(), expected);
}

}  // namespace
