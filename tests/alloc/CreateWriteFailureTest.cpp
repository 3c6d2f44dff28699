// Creating streams and writing while each allocation fails in turn. A stream or node
// that cannot be had makes CreateStream return -1 and changes nothing (the store only
// loses its current stream, as for a missing name); a long name that cannot be copied
// lets std::bad_alloc through with the same effect. A write whose buffer cannot grow is
// dropped, and the flag is set all the same; WriteString's copy of a long text lets
// std::bad_alloc through before anything is written.
#include <string>
#include <vector>

#include "tests/alloc/FailureSweep.h"
#include "tests/support/AllocationProbe.h"

namespace {

using P = CStoreProgram;

// Store A holds "a" (current, 20 bytes written), "ab", "b" and a 300-character stream,
// and was just saved.
CStoreProgram Holding() {
    P p;
    p.Create(0, 1).WriteRun(0, 20, 1).Create(0, 3).Create(0, 2).Create(0, 11).WriteText(
        0, P::kindText, "long");
    p.SaveLoad(0, 1).Select(0, 1);
    return p;
}

class CreateWriteFailureTest : public CFailureSweepTest {};

TEST_F(CreateWriteFailureTest, CreatingStreams) {
    if (!CAllocationProbe::ReachesLibraries())
        GTEST_SKIP() << "the allocations to fail are the class-library layer's or the module's";

    struct Case {
        const char* pszLabel;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"a short new name", {"new"}},
        {"a 16-character name, whose copies live on the heap", {"sixteen-chars-xy"}},
        {"existing names, which take no memory, among new ones",
         {"a", "c", "a-name-longer-than-16", "", "ab", std::string(300, 'x')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLabel);
        CFailureSweep sweep(
            Holding(),
            [&c](CSorvel& a, CSorvel&, const CFailureSweep::Arm& arm,
                 CFailureSweep::Results& results) {
                OVSorvel& slots = a;
                arm();
                for (const std::string& strName : c.names)
                    results.Add(slots.CreateStream(strName.c_str()));
            },
            [&c](CStoreModel& a, CStoreModel&, CFailureSweep::Results& results) {
                for (const std::string& strName : c.names) results.Add(a.CreateStream(strName));
            });
        sweep.Run();
        EXPECT_GE(sweep.GetAllocationCount(), sweep.GetPlaces().size());
    }
}

TEST_F(CreateWriteFailureTest, Writing) {
    if (!CAllocationProbe::ReachesLibraries())
        GTEST_SKIP() << "the allocations to fail are the class-library layer's or the module's";

    // "a" has its cursor at 60 of 64; "b" of store B, loaded with 64 bytes, is read to
    // its last byte (a write cannot fill a buffer: one that fills it exactly grows it).
    P setup;
    setup.Create(0, 1).WriteRun(0, 60, 2).PutRecord(1, "b", 1, 64, 3).SaveLoad(0, 0);
    setup.Select(0, 1).Read(0, P::kindBytes, 60).Select(1, 2).Read(1, P::kindBytes, 64);
    const std::string strLong(40, 'L');
    const std::vector<uint8_t> run(200, 0x5A);
    CFailureSweep sweep(
        setup,
        [&](CSorvel& a, CSorvel& b, const CFailureSweep::Arm& arm,
            CFailureSweep::Results& results) {
            OVSorvel& slotsA = a;
            OVSorvel& slotsB = b;
            arm();
            slotsA.WriteDWordA(0x01020304);  // exactly fills the free room: grows to 128
            results.Add(
                slotsA.WriteBytes(run.data(), static_cast<uint32_t>(run.size())));  // to 328
            slotsA.WriteText("text")->WriteString("short")->WriteQWord(7);
            results.Add(slotsB.WriteBytes("", 0));  // nothing into a full buffer still grows it
            results.Add(slotsA.WriteCounted("counted"));
            slotsA.WriteString(strLong.c_str());
            slotsA.WriteBytes(run.data(), 100);
        },
        [&](CStoreModel& a, CStoreModel& b, CFailureSweep::Results& results) {
            uint8_t abDWord[4] = {4, 3, 2, 1};
            a.WriteValue(abDWord, 4);
            results.Add(a.WriteBytes(run.data(), static_cast<uint32_t>(run.size())));
            a.WriteText("text");
            a.WriteString("short");
            uint8_t abQWord[8] = {7};
            a.WriteValue(abQWord, 8);
            results.Add(b.WriteBytes("", 0));
            results.Add(a.WriteCounted("counted"));
            a.WriteString(strLong);
            a.WriteBytes(run.data(), 100);
        });
    sweep.Run();
    std::vector<CModelFaults::EPlace> expected = {
        CModelFaults::EPlace::growth, CModelFaults::EPlace::growth, CModelFaults::EPlace::growth,
        CModelFaults::EPlace::text, CModelFaults::EPlace::growth};
    EXPECT_EQ(sweep.GetPlaces(), expected) << "the writes that grow, and the long text";
}

}  // namespace
