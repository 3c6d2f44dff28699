// The layer's C archives when memory runs out: each allocation along a save and a load
// is made to fail in turn, and every call must come back with a code, leak nothing
// and leave its handle usable for its words and for freeing. The allocation probe of
// this executable replaces the operators that the layer uses too.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sorvel/archive_c.h"
#include "store/Sorvel.h"
#include "tests/c/ArchiveHandle.h"
#include "tests/support/AllocationProbe.h"

namespace {

OVSorvelC* AsC(CSorvel& store) {
    return reinterpret_cast<OVSorvelC*>(static_cast<OVSorvel*>(&store));
}

// A store with a stream whose name is too long to live inside its string.
void Fill(CSorvel& store) {
    store.CreateStream("a stream name of some length");
    store.WriteCounted("held across the archive");
}

// The outcome of one save and load, with the nth allocation failing. It allocates
// nothing itself, so that every allocation counted is the calls'.
struct Outcome {
    int32_t anCodes[6] = {};  // each call's code, up to the first that failed
    size_t nCodes = 0;
    bool bThrew = false;      // an exception left a C function
    bool bRoundTrip = false;  // the loaded store holds what was saved
    bool bFailed = false;     // the nth allocation was made, and failed
};

Outcome SaveAndLoad(uint64_t nth) {
    Outcome outcome;
    CSorvel saved;
    CSorvel loaded;
    Fill(saved);
    CArchiveHandle storing;
    CArchiveHandle loading;
    try {
        CFailNthAllocation failure(nth);
        auto Step = [&](int32_t nCode) {
            outcome.anCodes[outcome.nCodes++] = nCode;
            return nCode == SORVEL_OK;
        };
        uint64_t nLength = 0;
        const uint8_t* pBytes = nullptr;
        if (Step(SorvelArchiveOpenMemory(storing.Out())) &&
            Step(SorvelArchiveSerialize(storing.Get(), AsC(saved))) &&
            Step(SorvelArchiveClose(storing.Get())) &&
            (pBytes = SorvelArchiveGetBytes(storing.Get(), &nLength)) != nullptr &&
            Step(SorvelArchiveOpenBytes(pBytes, nLength, loading.Out())) &&
            Step(SorvelArchiveSerialize(loading.Get(), AsC(loaded)))) {
            char achText[32] = {};
            outcome.bRoundTrip = loaded.SelectStream("a stream name of some length") == 1 &&
                                 loaded.ReadCounted(achText) == 23 &&
                                 std::strcmp(achText, "held across the archive") == 0;
        }
        outcome.bFailed = CAllocationProbe::HasFailed();
    } catch (...) {
        outcome.bThrew = true;
        outcome.bFailed = CAllocationProbe::HasFailed();
    }
    return outcome;
}

TEST(ArchiveCAllocationTest, EveryFailedAllocationOfASaveAndALoadIsACode) {
    if (!CAllocationProbe::ReachesLibraries())
        GTEST_SKIP() << "the allocations to fail are the class-library layer's or the module's";

    uint64_t nth = 1;
    for (;; ++nth) {
        int64_t nLive = CAllocationProbe::GetLiveCount();
        Outcome outcome = SaveAndLoad(nth);
        int64_t nLiveAfter = CAllocationProbe::GetLiveCount();
        SCOPED_TRACE("allocation #" + std::to_string(nth) + " failed");
        EXPECT_FALSE(outcome.bThrew);
        EXPECT_EQ(nLiveAfter, nLive) << "a failed call leaked";
        if (!outcome.bFailed) {
            EXPECT_TRUE(outcome.bRoundTrip);
            break;
        }
        ASSERT_NE(outcome.nCodes, 0u);
        // Every call before the failure succeeded; the one that met it says so.
        for (size_t i = 0; i + 1 < outcome.nCodes; ++i) EXPECT_EQ(outcome.anCodes[i], SORVEL_OK);
        EXPECT_EQ(outcome.anCodes[outcome.nCodes - 1], SORVEL_ERR_NO_MEMORY);
        EXPECT_FALSE(outcome.bRoundTrip);
    }
    EXPECT_GT(nth, 5u) << "a save and a load allocate the handles, files, buffers and copies";
}

TEST(ArchiveCAllocationTest, WordsThatCannotBeKeptGiveWayToTheCodesWords) {
    if (!CAllocationProbe::ReachesLibraries())
        GTEST_SKIP() << "the allocations to fail are the class-library layer's or the module's";

    // A cut image: the load fails with its own words, which need memory of their own.
    static const uint8_t kCut[] = {0x01, 0x00, 0x00, 0x00, 0x01, 's', 0x01};
    bool bSawFallback = false;
    for (uint64_t nth = 1;; ++nth) {
        CSorvel store;
        CArchiveHandle archive;
        ASSERT_EQ(SorvelArchiveOpenBytes(kCut, sizeof kCut, archive.Out()), SORVEL_OK);
        int32_t nCode;
        bool bFailed;
        {
            CFailNthAllocation failure(nth);
            nCode = SorvelArchiveSerialize(archive.Get(), AsC(store));
            bFailed = CAllocationProbe::HasFailed();
        }
        std::string strMessage = SorvelArchiveGetMessage(archive.Get());
        SCOPED_TRACE("allocation #" + std::to_string(nth) + " failed");
        EXPECT_FALSE(strMessage.empty());
        if (!bFailed) {
            EXPECT_EQ(nCode, SORVEL_ERR_END_OF_DATA);
            EXPECT_EQ(strMessage, "the data ends inside the version of stream 's' (at byte 6)");
            break;
        }
        EXPECT_TRUE(nCode == SORVEL_ERR_END_OF_DATA || nCode == SORVEL_ERR_NO_MEMORY) << nCode;
        if (nCode == SORVEL_ERR_END_OF_DATA && strMessage == SorvelErrorText(nCode))
            bSawFallback = true;
    }
    EXPECT_TRUE(bSawFallback) << "no failed allocation was the one that keeps the words";
}

TEST(ArchiveCAllocationTest, AStringWithoutMemoryIsNull) {
    if (!CAllocationProbe::ReachesLibraries())
        GTEST_SKIP() << "the allocations to fail are the class-library layer's or the module's";

    CString* pString;
    {
        CFailNthAllocation failure(1);
        pString = SorvelStringCreate();
        EXPECT_TRUE(CAllocationProbe::HasFailed());
    }
    EXPECT_EQ(pString, nullptr);
    pString = SorvelStringCreate();
    ASSERT_NE(pString, nullptr);
    EXPECT_STREQ(SorvelStringGetText(pString), "");
    EXPECT_EQ(SorvelStringGetLength(pString), 0u);
    SorvelStringFree(pString);
}

}  // namespace
