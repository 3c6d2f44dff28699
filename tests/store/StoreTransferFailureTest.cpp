// Transfers under failing allocations. This binary replaces the global allocation
// operators (tests/support/AllocationProbe), so it is kept apart from the other store
// tests.
#include <gtest/gtest.h>

#include <map>
#include <new>
#include <string>
#include <vector>

#include "store/Sorvel.h"
#include "tests/store/DirectoryFixture.h"
#include "tests/store/TransferFixture.h"
#include "tests/support/AllocationProbe.h"

namespace {

struct Op {
    const char* pszLabel;
    void (*pfnRun)(OVSorvel& sender, OVSorvel& receiver);
    bool bEmptiesReceiver;  // Assign: the receiver's own streams go first
};

const Op kOps[] = {
    {"CopyTo", [](OVSorvel& s, OVSorvel& r) { s.CopyTo(&r); }, false},
    {"MergeFrom", [](OVSorvel& s, OVSorvel& r) { r.MergeFrom(&s); }, false},
    {"Assign", [](OVSorvel& s, OVSorvel& r) { r.Assign(&s); }, true},
};

// Sender "a" (new to the receiver), "b" (raised over the receiver's), "c" (below the
// receiver's) and "d" (loaded at 0, new to the receiver); the receiver also has "x".
void Build(CSorvel& sender, CSorvel& receiver) {
    PutStream(sender, "a", 1, Pattern(10, 1));
    PutStream(sender, "b", 3, Pattern(100, 2));
    PutStream(sender, "c", 1, Pattern(30, 3));
    PutStream(sender, "d", 0, Pattern(5, 4));
    PutStream(receiver, "b", 2, Pattern(20, 5));
    PutStream(receiver, "c", 5, Pattern(40, 6));
    PutStream(receiver, "x", 1, Pattern(7, 7));
    ClearModified(sender);
    ClearModified(receiver);
}

std::map<std::string, StreamImage> ByName(const StoreImage& image) {
    std::map<std::string, StreamImage> streams;
    for (StreamImage s : image.streams) {
        s.nPosition = 0;
        streams[s.strName] = s;
    }
    return streams;
}

StreamImage Fresh(const std::string& strName) {
    return {strName, 1, 64, 0, std::vector<uint8_t>(64, 0)};
}

// Each allocation that a transfer makes fails in turn. A stream or node that cannot be
// had skips its name and the transfer goes on; any other failure reaches the caller as
// std::bad_alloc, keeping what was done before. Either way the sender is unchanged, the
// receiver's directory stays sound, every stream it holds is one that the transfer can
// leave behind, and nothing leaks.
TEST(StoreTransferFailureTest, EachFailedAllocationLeavesBothStoresSound) {
    for (const Op& op : kOps) {
        uint64_t nAllocations = 0;
        {
            CSorvel sender, receiver;
            Build(sender, receiver);
            uint64_t nStart = CAllocationProbe::GetAllocationCount();
            op.pfnRun(sender, receiver);
            nAllocations = CAllocationProbe::GetAllocationCount() - nStart;
        }
        ASSERT_GT(nAllocations, 0u) << op.pszLabel;

        int nSkipped = 0, nRaised = 0;
        for (uint64_t nth = 1; nth <= nAllocations; ++nth) {
            SCOPED_TRACE(std::string(op.pszLabel) + ", allocation " + std::to_string(nth));
            int64_t nLiveBefore = CAllocationProbe::GetLiveCount();
            {
                CSorvel sender, receiver;
                Build(sender, receiver);
                const StoreImage senderBefore = StoreImage::Of(sender);
                const StoreImage receiverBefore = StoreImage::Of(receiver);

                bool bRaised = false;
                bool bFailed = false;
                {
                    CFailNthAllocation fail(nth);
                    try {
                        op.pfnRun(sender, receiver);
                    } catch (const std::bad_alloc&) {
                        bRaised = true;
                    }
                    bFailed = CAllocationProbe::HasFailed();
                }
                EXPECT_TRUE(bFailed);
                (bRaised ? nRaised : nSkipped) += 1;

                const StoreImage senderAfter = StoreImage::Of(sender);
                EXPECT_EQ(ByName(senderAfter), ByName(senderBefore));
                EXPECT_EQ(senderAfter.strShape, senderBefore.strShape);
                const StoreImage receiverAfter = StoreImage::Of(receiver);
                CDirectoryFixture::CheckInvariants(receiver.GetDirectory().GetRoot());

                // What each name may look like afterwards: as it was (or freshly made),
                // carried over, or carried halfway (version raised, bytes not yet copied).
                std::map<std::string, StreamImage> before =
                    op.bEmptiesReceiver ? std::map<std::string, StreamImage>{}
                                        : ByName(receiverBefore);
                std::map<std::string, StreamImage> done = before;
                std::map<std::string, StreamImage> halfway = before;
                for (const auto& sent : ByName(senderBefore)) {
                    const std::string& strName = sent.first;
                    if (before.count(strName) == 0) before[strName] = Fresh(strName);
                    StreamImage r = before[strName];
                    done[strName] = halfway[strName] = r;
                    if (sent.second.nVersion >= r.nVersion) {
                        done[strName] = sent.second;
                        halfway[strName].nVersion = sent.second.nVersion;
                    }
                }
                int nMissing = 0;
                for (const auto& expected : done) {
                    const std::string& strName = expected.first;
                    std::map<std::string, StreamImage> got = ByName(receiverAfter);
                    if (got.count(strName) == 0) {
                        ++nMissing;
                        continue;
                    }
                    const StreamImage& s = got[strName];
                    if (bRaised) {
                        EXPECT_TRUE(s == before[strName] || s == expected.second ||
                                    s == halfway[strName])
                            << strName;
                    } else {
                        EXPECT_EQ(s, expected.second) << strName;
                    }
                }
                EXPECT_EQ(receiverAfter.streams.size() + static_cast<size_t>(nMissing),
                          done.size());
                if (!bRaised) {
                    EXPECT_EQ(nMissing, 1) << "only the name whose stream could not be made";
                }
                // The names are taken before anything else: when that fails, nothing has
                // happened, and the merge's final marking has not either.
                if (nth == 1 && std::string(op.pszLabel) == "MergeFrom") {
                    EXPECT_TRUE(bRaised);
                    EXPECT_EQ(receiverAfter, receiverBefore);
                }
            }
            // Failure messages that the test keeps are live allocations too.
            if (!HasFailure()) {
                EXPECT_EQ(CAllocationProbe::GetLiveCount(), nLiveBefore) << "leaked";
            }
        }
        EXPECT_GT(nSkipped, 0) << op.pszLabel;
        EXPECT_GT(nRaised, 0) << op.pszLabel;
    }
}

}  // namespace
