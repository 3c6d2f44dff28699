// Loading archives that are cut short, that claim more than they hold, that carry
// values no save writes, and loading while allocations fail.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "archive/StoreArchive.h"
#include "tests/archive/StoreState.h"
#include "tests/support/AllocationProbe.h"

namespace {

// A store that holds P (current, cursor 3) and Q and was just saved, so its modified
// flag is 0; and the image of four records, the first of which replaces P, behind three
// bytes of a host's own.
class HostileArchiveTest : public ::testing::Test {
protected:
    static constexpr size_t kHostBytes = 3;

    HostileArchiveTest() {
        m_records = {{"P", 2, Pattern(20, 1)},
                     {"Bravo", 1, {}},
                     {std::string(300, 'L'), 7, Pattern(70, 2)},
                     {"Q", -3, Pattern(5, 3)}};
        m_image.Host({0xAA, 0xBB, 0xCC}).Count(static_cast<int32_t>(m_records.size()));
        for (const Record& r : m_records) m_image.Add(r);
    }

    void SetUp() override {
        // Under a tool that puts its own operator new in place (valgrind) the probe sees
        // nothing, and every count below would hold vacuously.
        uint64_t nBefore = CAllocationProbe::GetAllocationCount();
        ::operator delete(::operator new(1));
        if (CAllocationProbe::GetAllocationCount() == nBefore)
            GTEST_SKIP() << "the allocation probe is not active";
    }

    static void Prepare(CSorvel& store) {
        OVSorvel& s = store;
        s.CreateStream("Q");
        s.WriteDWordA(0x12345678);
        s.CreateStream("P");
        s.WriteBytes("abc", 3);
        Saved(store);
    }

    // Loads data after the host's bytes; the archive fault, or cause none.
    static CArchiveException LoadFault(CSorvel& store, const Bytes& data, uint32_t nBufSize) {
        CMemFile file(data.data(), data.size());
        CArchive ar(&file, CArchive::load, nBufSize);
        try {
            ar.Skip(kHostBytes);
            static_cast<OVSorvel&>(store).Serialize(ar);
        } catch (const CArchiveException& e) {
            return e;
        }
        return CArchiveException(CArchiveException::none, 0, "nothing raised");
    }

    // How many of m_records lie wholly inside the first nLength bytes.
    size_t CompleteRecords(size_t nLength) const {
        std::vector<size_t> ends(m_records.size() + 1, 0);
        for (const CImageBuilder::CField& f : m_image.Fields())
            if (f.m_nRecord > 0 && f.m_nEnd > ends[f.m_nRecord]) ends[f.m_nRecord] = f.m_nEnd;
        size_t nComplete = 0;
        while (nComplete < m_records.size() && ends[nComplete + 1] <= nLength) ++nComplete;
        return nComplete;
    }

    // Checks the rules of a load that stopped after nApplied records.
    void ExpectStoppedAfter(CSorvel& store, const StoreState& before, size_t nApplied) {
        EXPECT_EQ(StateOf(store), Applied(before, m_records, nApplied));
        if (nApplied == 0) {
            ASSERT_NE(store.GetCurrentStream(), nullptr) << "the current stream was not replaced";
            EXPECT_STREQ(store.GetCurrentStream()->GetName().GetString(), "P");
            EXPECT_EQ(static_cast<OVSorvel&>(store).IsModified(), 0) << "nothing changed";
        } else {
            EXPECT_EQ(store.GetCurrentStream(), nullptr) << "P was replaced";
            EXPECT_EQ(static_cast<OVSorvel&>(store).IsModified(), 1) << "the store changed";
        }
    }

    std::vector<Record> m_records;
    CImageBuilder m_image;
};

TEST_F(HostileArchiveTest, TheWholeImageLoads) {
    CSorvel store;
    Prepare(store);
    StoreState before = StateOf(store);
    EXPECT_EQ(LoadFault(store, m_image.Data(), 4096).m_cause, CArchiveException::none);
    EXPECT_EQ(StateOf(store), Applied(before, m_records, m_records.size()));
}

TEST_F(HostileArchiveTest, AnImageCutAtAnyByteIsEndOfFileAndKeepsTheRecordsBefore) {
    const Bytes& whole = m_image.Data();
    for (uint32_t nBuf : {3u, 4096u}) {
        for (size_t nLength = kHostBytes; nLength < whole.size(); ++nLength) {
            SCOPED_TRACE("cut to " + std::to_string(nLength) + " bytes, buffer " +
                         std::to_string(nBuf));
            const CImageBuilder::CField* pField = m_image.FieldCutAt(nLength);
            ASSERT_NE(pField, nullptr);
            int64_t nLiveBefore = CAllocationProbe::GetLiveCount();
            {
                CSorvel store;
                Prepare(store);
                StoreState before = StateOf(store);
                CArchiveException e =
                    LoadFault(store, Bytes(whole.begin(), whole.begin() + nLength), nBuf);
                EXPECT_EQ(e.m_cause, CArchiveException::endOfFile) << e.what();
                EXPECT_EQ(e.m_nOffset, pField->m_nStart);
                std::string strExpected = "the data ends inside " + pField->m_strWords +
                                          " (at byte " + std::to_string(pField->m_nStart) + ")";
                EXPECT_EQ(e.what(), strExpected);
                ExpectStoppedAfter(store, before, CompleteRecords(nLength));
            }
            EXPECT_EQ(CAllocationProbe::GetLiveCount(), nLiveBefore) << "a failed load leaked";
        }
    }
}

TEST_F(HostileArchiveTest, ANegativeSizeIsBadFormatAtTheSizeField) {
    for (int32_t nSize : {-1, -5, INT32_MIN}) {
        SCOPED_TRACE("size " + std::to_string(nSize));
        CImageBuilder image;
        image.Host({0, 0, 0})
            .Count(3)
            .Add(m_records[0])
            .AddWithSize("ab", 1, nSize, Pattern(64))
            .Add(m_records[1]);
        const size_t nSizeField = 3 + 4 + (1 + 1 + 4 + 4 + 20) + 3 + 4;
        int64_t nLiveBefore = CAllocationProbe::GetLiveCount();
        {
            CSorvel store;
            Prepare(store);
            StoreState before = StateOf(store);
            CArchiveException e = LoadFault(store, image.Data(), 4096);
            EXPECT_EQ(e.m_cause, CArchiveException::badFormat);
            EXPECT_EQ(e.m_nOffset, nSizeField);
            std::string strExpected = "negative size " + std::to_string(nSize) +
                                      " of stream 'ab' (at byte " + std::to_string(nSizeField) +
                                      ")";
            EXPECT_EQ(e.what(), strExpected);
            ExpectStoppedAfter(store, before, 1);
        }
        EXPECT_EQ(CAllocationProbe::GetLiveCount(), nLiveBefore);
    }
}

TEST_F(HostileArchiveTest, TheUndefinedNameMarkerIsBadFormat) {
    CImageBuilder image;
    image.Host({0, 0, 0}).Count(2).Add(m_records[0]).Raw({0xFF, 0xFE, 0xFF, 'x'});
    CSorvel store;
    Prepare(store);
    StoreState before = StateOf(store);
    CArchiveException e = LoadFault(store, image.Data(), 4096);
    EXPECT_EQ(e.m_cause, CArchiveException::badFormat);
    EXPECT_STREQ(e.what(), "undefined string length marker 0xFF 0xFFFE (at byte 37)");
    ExpectStoppedAfter(store, before, 1);
}

// Claims that a tiny archive cannot back cost memory in step with what it holds.
TEST_F(HostileArchiveTest, HugeClaimsInATinyArchiveUseBoundedMemory) {
    struct Case {
        const char* pszWhat;
        Bytes data;
        uint64_t nOffset;
        int64_t nMaxBytes;  // the most the load may hold at once beyond the store before it
    };
    constexpr int64_t kMiB = 1 << 20;
    const Bytes tail = Pattern(4);
    const Case cases[] = {
        // The first piece is one byte more than the archive holds.
        {"a 2 GiB stream", CImageBuilder().Count(1).AddWithSize("big", 1, INT32_MAX, tail).Data(),
         16, kMiB / 4},
        {"a 4 GiB name",
         CImageBuilder().Count(1).Raw({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}).Raw(tail).Data(),
         4, 3 * kMiB},
        {"2 billion records", CImageBuilder().Count(INT32_MAX).Add("r", 1, tail).Data(), 18,
         kMiB / 4},
        {"a 2 GiB stream with 5 MiB there",
         CImageBuilder().Count(1).AddWithSize("big", 1, INT32_MAX, Pattern(5 * kMiB)).Data(), 16,
         16 * kMiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CSorvel store;
        CMemFile file(c.data.data(), c.data.size());
        CArchive ar(&file, CArchive::load);
        CAllocationProbe::ResetPeakBytes();
        int64_t nBase = CAllocationProbe::GetLiveBytes();
        try {
            static_cast<OVSorvel&>(store).Serialize(ar);
            ADD_FAILURE() << "loaded";
        } catch (const CArchiveException& e) {
            EXPECT_EQ(e.m_cause, CArchiveException::endOfFile) << e.what();
            EXPECT_EQ(e.m_nOffset, c.nOffset) << e.what();
        }
        EXPECT_LE(CAllocationProbe::GetPeakBytes() - nBase, c.nMaxBytes);
    }
}

// Every allocation of a load fails in turn. An entry (a block of them) that cannot be
// had stops the load with 0, a buffer that cannot be had raises std::bad_alloc; either way the
// rules of a stopped load hold, and no stream is lost that a record did not replace.
TEST_F(HostileArchiveTest, EveryFailedAllocationLeavesAConsistentStore) {
    // The second record is too large to come with its entry: its buffer is an
    // allocation of its own.
    const std::vector<Record> records = {m_records[0], {"Bravo", 1, Pattern(5000, 4)}};
    CImageBuilder image;
    image.Host({0, 0, 0}).Count(2).Add(records[0]).Add(records[1]);
    m_records = records;
    bool bSawZero = false;
    bool bSawBadAlloc = false;
    for (uint64_t nth = 1;; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
        int64_t nLiveBefore = CAllocationProbe::GetLiveCount();
        bool bFailed;
        {
            CSorvel store;
            Prepare(store);
            StoreState before = StateOf(store);
            CMemFile file(image.Data().data(), image.Data().size());
            CArchive ar(&file, CArchive::load);
            ar.Skip(kHostBytes);
            int32_t nResult = -1;
            bool bBadAlloc = false;
            {
                CFailNthAllocation fail(nth);
                try {
                    nResult = static_cast<OVSorvel&>(store).Serialize(ar);
                } catch (const std::bad_alloc&) {
                    bBadAlloc = true;
                }
                bFailed = CAllocationProbe::HasFailed();
            }
            if (!bFailed) {
                EXPECT_EQ(nResult, 1);
                EXPECT_EQ(StateOf(store), Applied(before, m_records, 2));
            } else {
                EXPECT_TRUE(bBadAlloc || nResult == 0) << "result " << nResult;
                bSawZero |= nResult == 0;
                bSawBadAlloc |= bBadAlloc;
                // Whether the failure hit the first record or the second shows in P.
                size_t nApplied = StateOf(store)["P"].nVersion == 2 ? 1 : 0;
                ExpectStoppedAfter(store, before, nApplied);
            }
        }
        EXPECT_EQ(CAllocationProbe::GetLiveCount(), nLiveBefore) << "leaked";
        if (!bFailed) break;
        ASSERT_LT(nth, 1000u);
    }
    EXPECT_TRUE(bSawZero) << "no stream or node allocation failed";
    EXPECT_TRUE(bSawBadAlloc) << "no buffer allocation failed";
}

}  // namespace
