// Copying, merging and assigning while each allocation fails in turn. A stream that the
// receiver cannot make skips its name and the transfer goes on; a buffer copy, a long
// name or MergeFrom's snapshot of the names that cannot be had lets std::bad_alloc
// through, keeping what was carried over before it (with the version of the stream at
// hand already raised when its copy failed) and leaving out MergeFrom's and Assign's
// final marking.
#include <functional>
#include <string>

#include "tests/alloc/FailureSweep.h"
#include "tests/support/AllocationProbe.h"

namespace {

using P = CStoreProgram;

// Store A: "a" (version 1), "b" (3, 100 bytes), "c" (1), a 16-character stream (2) and
// "d" loaded at version 0. Store B: "b" (2), "c" (5), "z" and the 16-character stream
// (1). Both just saved; "a" current in A, "z" in B.
CStoreProgram TwoStores() {
    P p;
    p.Create(0, 1).WriteRun(0, 10, 1);
    p.Create(0, 2).SetVersion(0, 3).WriteRun(0, 100, 2);
    p.Create(0, 5);
    p.Create(0, 9).SetVersion(0, 2).WriteRun(0, 20, 3);
    p.PutRecord(0, "d", 0, 5, 4);
    p.Create(1, 2).SetVersion(1, 2).WriteRun(1, 20, 5);
    p.Create(1, 5).SetVersion(1, 5);
    p.Create(1, 7).Create(1, 9);
    p.SaveLoad(0, 0).SaveLoad(1, 1).Select(0, 1).Select(1, 7);
    return p;
}

class TransferFailureTest : public CFailureSweepTest {};

TEST_F(TransferFailureTest, CopyMergeAndAssign) {
    if (!CAllocationProbe::ReachesLibraries())
        GTEST_SKIP() << "the allocations to fail are the class-library layer's or the module's";

    struct Case {
        const char* pszLabel;
        CStoreProgram setup;
        std::function<void(OVSorvel& a, OVSorvel& b)> real;
        std::function<void(CStoreModel& a, CStoreModel& b)> model;
    };
    CStoreProgram emptySource = TwoStores();
    emptySource.RemoveAll(0);
    const Case cases[] = {
        {"A.CopyTo(B)", TwoStores(), [](OVSorvel& a, OVSorvel& b) { a.CopyTo(&b); },
         [](CStoreModel& a, CStoreModel& b) { a.CopyTo(b); }},
        {"B.MergeFrom(A)", TwoStores(), [](OVSorvel& a, OVSorvel& b) { b.MergeFrom(&a); },
         [](CStoreModel& a, CStoreModel& b) { b.MergeFrom(a); }},
        {"B.Assign(A)", TwoStores(), [](OVSorvel& a, OVSorvel& b) { b.Assign(&a); },
         [](CStoreModel& a, CStoreModel& b) { b.Assign(a); }},
        {"A.MergeFrom(A)", TwoStores(), [](OVSorvel& a, OVSorvel&) { a.MergeFrom(&a); },
         [](CStoreModel& a, CStoreModel&) { a.MergeFrom(a); }},
        {"B.MergeFrom(A) with A empty", emptySource,
         [](OVSorvel& a, OVSorvel& b) { b.MergeFrom(&a); },
         [](CStoreModel& a, CStoreModel& b) { b.MergeFrom(a); }},
        {"B.Assign(A) with A empty", emptySource, [](OVSorvel& a, OVSorvel& b) { b.Assign(&a); },
         [](CStoreModel& a, CStoreModel& b) { b.Assign(a); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLabel);
        CFailureSweep sweep(
            c.setup,
            [&c](CSorvel& a, CSorvel& b, const CFailureSweep::Arm& arm, CFailureSweep::Results&) {
                arm();
                c.real(a, b);
            },
            [&c](CStoreModel& a, CStoreModel& b, CFailureSweep::Results&) { c.model(a, b); });
        sweep.Run();
        EXPECT_GT(sweep.GetAllocationCount(), 0u);
    }
}

// A store copying to itself finds every name and carries no bytes: it takes no memory,
// so no failure can reach it.
TEST_F(TransferFailureTest, CopyToItselfTakesNoMemory) {
    CFailureSweep sweep(
        TwoStores(),
        [](CSorvel& a, CSorvel&, const CFailureSweep::Arm& arm, CFailureSweep::Results&) {
            arm();
            static_cast<OVSorvel&>(a).CopyTo(&a);
        },
        [](CStoreModel& a, CStoreModel&, CFailureSweep::Results&) { a.CopyTo(a); });
    sweep.Run();
    EXPECT_EQ(sweep.GetAllocationCount(), 0u);
    EXPECT_TRUE(sweep.GetPlaces().empty());
}

}  // namespace
