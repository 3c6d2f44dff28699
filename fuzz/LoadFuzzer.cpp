// Fuzzes loading: the input is loaded as a store image into a store that already holds
// streams (one of them current, the store just saved), through Serialize over a
// CMemFile.
//
// The outcome must be the one that the image's own reading (CStoreImage) and the store's
// rules (CStoreModel) give: 1, or CArchiveException with the cause and the offset of the
// first bad field; no other exception may come out. Whatever the outcome, the store
// must then be exactly as the rules leave it (the records before a fault merged in, a
// replaced current stream no longer current, the flag) and sound: its image must be
// what the model saves, and loading that image into a fresh store must give the same
// streams. The archive's buffer size is chosen by the input's length, so that fields
// fall across buffer refills in every way.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sorvel/Archive.h"
#include "sorvel/ArchiveException.h"
#include "sorvel/MemFile.h"
#include "tests/support/model/Finding.h"
#include "tests/support/model/StoreCompare.h"
#include "tests/support/model/StoreImage.h"
#include "tests/support/model/StoreProgramRunner.h"

namespace {

// The store the input is loaded into: streams with short, empty, 16- and 300-character
// names, one grown to 128 bytes, one of version 5; saved, so not modified; "a"
// current with its cursor at 3.
const CStoreProgram& Fixture() {
    static const CStoreProgram program = [] {
        CStoreProgram p;
        p.Create(0, 1).WriteText(0, CStoreProgram::kindText, "alpha");
        p.Create(0, 3).WriteRun(0, 100, 7).SetVersion(0, 5);
        p.Create(0, 0).WriteText(0, CStoreProgram::kindCounted, "x");
        p.Create(0, 11).WriteFixed(0, CStoreProgram::kindQWord, 0x0102030405060708ull);
        p.Create(0, 9);
        p.SaveLoad(0, 1);
        p.Select(0, 1).Read(0, CStoreProgram::kindBytes, 3);
        return p;
    }();
    return program;
}

struct Outcome {
    bool m_bRaised = false;
    int32_t m_nResult = -1;
    int m_nCause = 0;
    uint64_t m_nOffset = 0;
    std::string m_strWhat;
};

std::string Describe(const Outcome& o) {
    if (!o.m_bRaised) return "result " + std::to_string(o.m_nResult);
    return "CArchiveException cause " + std::to_string(o.m_nCause) + " at byte " +
           std::to_string(o.m_nOffset);
}

// Whether the store saves exactly the bytes expected; compared where the save put them.
bool SavesAs(CSorvel& store, uint32_t nBufferSize, const std::vector<uint8_t>& expected) {
    CMemFile file;
    CArchive ar(&file, CArchive::store, nBufferSize);
    if (static_cast<OVSorvel&>(store).Serialize(ar) != 1) ReportFinding("saving did not return 1");
    ar.Close();
    return file.GetLength() == expected.size() &&
           (expected.empty() || std::memcmp(file.GetData(), expected.data(), expected.size()) == 0);
}

Outcome Load(CSorvel& store, const uint8_t* pb, size_t nSize, uint32_t nBufferSize,
             uint64_t* pnConsumed) {
    Outcome o;
    CMemFile file(pb, nSize);
    CArchive ar(&file, CArchive::load, nBufferSize);
    try {
        o.m_nResult = static_cast<OVSorvel&>(store).Serialize(ar);
    } catch (const CArchiveException& e) {
        o.m_bRaised = true;
        o.m_nCause = e.m_cause;
        o.m_nOffset = e.m_nOffset;
        o.m_strWhat = e.what();
    }
    *pnConsumed = ar.GetPosition();
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t nSize) {
    // The fixture is the same calls on every input: held against the models after each
    // of them the first time, and as a whole from then on.
    static bool bFixtureChecked = false;
    CStoreProgramRunner runner;
    runner.Run(Fixture(), bFixtureChecked ? CStoreProgramRunner::checkAtEnd
                                          : CStoreProgramRunner::checkEveryCall);
    bFixtureChecked = true;
    CSorvel& store = runner.GetStore(0);
    CStoreModel& model = runner.GetModel(0);
    uint32_t nBufferSize = CStoreProgram::BufferSizeOf(static_cast<uint8_t>(nSize));

    CStoreImage image = CStoreImage::Read(pb, nSize);
    uint64_t nImageLength = image.GetLength();
    Outcome expected;
    try {
        // The model takes the records' bytes over: nothing reads them after it.
        expected.m_nResult = model.Load(std::move(image));
    } catch (const CArchiveException& e) {
        expected.m_bRaised = true;
        expected.m_nCause = e.m_cause;
        expected.m_nOffset = e.m_nOffset;
    }
    uint64_t nConsumed = 0;
    Outcome got = Load(store, pb, nSize, nBufferSize, &nConsumed);
    if (got.m_bRaised != expected.m_bRaised || got.m_nResult != expected.m_nResult ||
        got.m_nCause != expected.m_nCause || got.m_nOffset != expected.m_nOffset)
        ReportFinding("loading gave " + Describe(got) + " (" + got.m_strWhat + "), expected " +
                      Describe(expected));
    if (got.m_bRaised) {
        std::string strWhere = "(at byte " + std::to_string(got.m_nOffset) + ")";
        if (got.m_strWhat.size() < strWhere.size() ||
            got.m_strWhat.compare(got.m_strWhat.size() - strWhere.size(), strWhere.size(),
                                  strWhere) != 0)
            ReportFinding("the fault's words \"" + got.m_strWhat + "\" do not end with " +
                          strWhere);
    } else if (nConsumed != nImageLength) {
        ReportFinding("loading read " + std::to_string(nConsumed) + " bytes of an image of " +
                      std::to_string(nImageLength));
    }
    runner.CheckStores("after loading the input");

    // Whatever the load did, the store saves an image that loads back to the same streams.
    // The store's image is the model's byte for byte, so the model's is the one reloaded.
    std::vector<uint8_t> saved = model.Save();
    if (!SavesAs(store, nBufferSize, saved))
        ReportFinding("the loaded store saves another image than expected");
    runner.CheckStores("after saving the loaded store");
    CSorvel fresh;
    CStoreModel freshModel;
    uint64_t nReloaded = 0;
    Outcome reload = Load(fresh, saved.data(), saved.size(), nBufferSize, &nReloaded);
    if (reload.m_bRaised || reload.m_nResult != 1)
        ReportFinding("the saved image does not load back: " + Describe(reload) + " " +
                      reload.m_strWhat);
    freshModel.Load(CStoreImage::Read(saved.data(), saved.size()));
    std::string strDiff = CStoreCompare::Diff(fresh, freshModel);
    if (strDiff.empty()) strDiff = CStoreCompare::DiffStreams(store, fresh);
    if (!strDiff.empty()) ReportFinding("the reloaded store differs: " + strDiff);
    return 0;
}
