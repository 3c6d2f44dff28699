/*
 * Calls CSorvelFac directly, without loading the module, and checks how it makes, records and
 * destroys stores. The factory's list of entries only grows: giving a store back empties its entry
 * and leaves the count as it was. The tests read that list through GetStoreCount and GetStoreAt,
 * and the size of the index that finds stores through GetIndexBucketCount. CAllocationProbe
 * supplies the number of live allocations and a log of frees, and CFailNthAllocation makes a
 * chosen allocation fail. A random test runs the factory beside CScannedRegistry, whose plain
 * search gives the expected answers.
 */
#include "module/SorvelFac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "module/StoreIndex.h"
#include "store/Sorvel.h"
#include "tests/support/AllocationProbe.h"

namespace {

class SorvelFacTest : public ::testing::Test {
protected:
    // A new store with a stream that has grown beyond its first buffer, so that a store
    // destroyed twice or never shows under the sanitizers and in the live count.
    static OVSorvel* MakeStore(CSorvelFac& factory, uint32_t nSeed) {
        OVSorvel* pStore = factory.CreateStore();
        EXPECT_NE(pStore, nullptr);
        if (pStore == nullptr) return nullptr;
        pStore->CreateStream("data");
        // 40 values of four bytes make 160 bytes, more than the 64 that a stream starts with.
        for (uint32_t n = 0; n < 40; ++n) pStore->WriteDWordA(n * 1000u + nSeed);
        return pStore;
    }
};

TEST_F(SorvelFacTest, AStoreIsGivenBackOnce) {
    CSorvelFac factory;
    OVSorvel* pStore = factory.CreateStore();
    ASSERT_NE(pStore, nullptr);
    EXPECT_EQ(pStore->QueryInterface(OVID_SORVEL), pStore);
    EXPECT_EQ(pStore->IsModified(), 0);
    EXPECT_EQ(pStore->SelectStream("any"), 0) << "a new store holds no stream";
    ASSERT_EQ(factory.GetStoreCount(), 1);
    EXPECT_EQ(factory.GetStoreAt(0), pStore);

    EXPECT_EQ(factory.DestroyStore(pStore), 1);
    EXPECT_EQ(factory.GetStoreAt(0), nullptr);
    // No store is made between the two calls; a new one could take over the freed address, and the
    // second call would then rightly find it.
    EXPECT_EQ(factory.DestroyStore(pStore), 0) << "the same pointer given back a second time";
    EXPECT_EQ(factory.GetStoreCount(), 1) << "the count never drops";
}

TEST_F(SorvelFacTest, SixtyFiveStoresTakeTwoBlocksThatOutliveTheStores) {
    CSorvelFac factory;
    std::vector<OVSorvel*> stores;
    for (int k = 0; k < 65; ++k) {
        stores.push_back(factory.CreateStore());
        ASSERT_NE(stores.back(), nullptr);
        // Entry k lies in block k / kBlockSize, so the count is one more than that. With 64
        // entries to a block, k = 63 gives 1 and k = 64 gives 2.
        EXPECT_EQ(factory.GetBlockCount(), k / CSorvelFac::kBlockSize + 1) << "after store #" << k;
    }
    EXPECT_EQ(factory.GetStoreCount(), 65);
    EXPECT_EQ(std::set<OVSorvel*>(stores.begin(), stores.end()).size(), 65u);
    for (int k = 0; k < 65; ++k) EXPECT_EQ(factory.GetStoreAt(k), stores[k]) << "entry " << k;

    for (OVSorvel* pStore : stores) EXPECT_EQ(factory.DestroyStore(pStore), 1);
    EXPECT_EQ(factory.GetStoreCount(), 65);
    EXPECT_EQ(factory.GetBlockCount(), 2);
    for (int k = 0; k < 65; ++k) EXPECT_EQ(factory.GetStoreAt(k), nullptr) << "entry " << k;
    for (OVSorvel* pStore : stores) EXPECT_EQ(factory.DestroyStore(pStore), 0);
}

TEST_F(SorvelFacTest, ANewStoreIsAppendedAndEmptiedEntriesStay) {
    CSorvelFac factory;
    OVSorvel* pFirst = factory.CreateStore();
    OVSorvel* pSecond = factory.CreateStore();
    ASSERT_EQ(factory.DestroyStore(pFirst), 1);
    // Entry 0 is empty by now but is not used again: the new store goes to entry 2, and the
    // entries before it keep their places.
    OVSorvel* pThird = factory.CreateStore();
    ASSERT_NE(pThird, nullptr);
    ASSERT_EQ(factory.GetStoreCount(), 3);
    EXPECT_EQ(factory.GetStoreAt(0), nullptr);
    EXPECT_EQ(factory.GetStoreAt(1), pSecond);
    EXPECT_EQ(factory.GetStoreAt(2), pThird);
}

TEST_F(SorvelFacTest, NullMatchesOnlyAnEmptiedEntryAndDestroysNothing) {
    struct Case {
        const char* pszName;
        int nMade;
        int nGivenBack;  // the first ones made
        int32_t nExpected;
    };
    const Case cases[] = {
        {"a new factory", 0, 0, 0},
        {"stores, none given back", 3, 0, 0},
        {"one store given back", 3, 1, 1},
        {"all stores given back", 3, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CSorvelFac factory;
        std::vector<OVSorvel*> stores;
        for (int k = 0; k < c.nMade; ++k)
            stores.push_back(MakeStore(factory, static_cast<uint32_t>(k)));
        for (int k = 0; k < c.nGivenBack; ++k) ASSERT_EQ(factory.DestroyStore(stores[k]), 1);
        int64_t nLive = CAllocationProbe::GetLiveCount();
        EXPECT_EQ(factory.DestroyStore(nullptr), c.nExpected);
        EXPECT_EQ(CAllocationProbe::GetLiveCount(), nLive) << "null destroyed something";
        EXPECT_EQ(factory.GetStoreCount(), c.nMade);
        for (int k = c.nGivenBack; k < c.nMade; ++k) EXPECT_EQ(factory.GetStoreAt(k), stores[k]);
    }
}

TEST_F(SorvelFacTest, AStoreTheFactoryDidNotMakeIsRefused) {
    CSorvelFac factory;
    OVSorvel* pOwn = factory.CreateStore();
    // This store lies on the stack, so a factory that deleted whatever address it was given would
    // corrupt the program here; it may destroy only what its own entries hold.
    CSorvel foreign;
    foreign.CreateStream("kept");
    EXPECT_EQ(factory.DestroyStore(&foreign), 0);
    EXPECT_EQ(foreign.SelectStream("kept"), 1) << "the refused store is untouched";
    EXPECT_EQ(factory.GetStoreAt(0), pOwn);
}

TEST_F(SorvelFacTest, DestroyingTheFactoryDestroysExactlyTheStoresNeverGivenBack) {
    std::vector<OVSorvel*> stores;
    std::vector<const void*> kept;
    // Both vectors take their full memory before the live count is read. If they grew later, their
    // buffers would raise the count and could also reuse the address of a store given back.
    stores.reserve(70);
    kept.reserve(70);
    int64_t nLiveBefore = CAllocationProbe::GetLiveCount();
    auto pFactory = std::make_unique<CSorvelFac>();
    for (uint32_t k = 0; k < 70; ++k) stores.push_back(MakeStore(*pFactory, k));
    for (size_t k = 0; k < stores.size(); ++k) {
        // The stores numbered 1, 4, 7 and so on to 67 are given back, 23 of the 70; the other 47
        // are left for the factory's destructor.
        if (k % 3 == 1)
            ASSERT_EQ(pFactory->DestroyStore(stores[k]), 1);
        else
            kept.push_back(stores[k]);
    }
    // Nothing is allocated from here on, so no given-back address can come back to life.
    CAllocationProbe::StartFreeLog();
    pFactory.reset();
    // Read before StopFreeLog returns its vector, which holds memory of its own.
    int64_t nLiveAfter = CAllocationProbe::GetLiveCount();
    std::vector<const void*> freed = CAllocationProbe::StopFreeLog();
    EXPECT_EQ(nLiveAfter, nLiveBefore) << "stores, streams and blocks are all released";

    for (size_t k = 0; k < stores.size(); ++k) {
        size_t nTimes = static_cast<size_t>(std::count(freed.begin(), freed.end(), stores[k]));
        EXPECT_EQ(nTimes, k % 3 == 1 ? 0u : 1u) << "store #" << k;
    }
    // The stores' order in the log is the registry's.
    std::vector<const void*> storesFreed;
    // The log also has streams and blocks. Filtering by kept leaves the stores, and the comparison
    // then demands the order in which they were made.
    for (const void* p : freed)
        if (std::find(kept.begin(), kept.end(), p) != kept.end()) storesFreed.push_back(p);
    EXPECT_EQ(storesFreed, kept);
}

TEST_F(SorvelFacTest, IdentityAndReferenceSlots) {
    CSorvelFac factory;
    OVSorvelFac& fac = factory;
    EXPECT_EQ(fac.QueryInterface(OVID_SORVELFAC), static_cast<OVUnknown*>(&fac));
    for (int32_t nId : {OVID_SORVEL, OVID_REGISTRY, 0, -1})
        EXPECT_EQ(fac.QueryInterface(nId), nullptr) << nId;
    int64_t nLive = CAllocationProbe::GetLiveCount();
    for (int k = 0; k < 3; ++k) EXPECT_EQ(fac.AddRef(), 1);
    EXPECT_EQ(CAllocationProbe::GetLiveCount(), nLive);
    EXPECT_EQ(factory.GetStoreCount(), 0);
}

// Every allocation that CreateStore makes is failed in turn: the store's own and, when
// the registry is at a block boundary, the new block's. Each failure gives null and
// leaves the factory and the heap as they were; the next call succeeds.
TEST_F(SorvelFacTest, CreateStoreWithoutMemoryRecordsAndKeepsNothing) {
    struct Case {
        int nStoresBefore;
        uint64_t nFailurePoints;  // allocations CreateStore makes at that count
    };
    // A store needs one allocation, and a second when its entry opens a block. That is so with 0
    // and with 64 made before; with 63, the new store takes the last entry of the first block.
    const Case cases[] = {{0, 2}, {5, 1}, {63, 1}, {64, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE("with " + std::to_string(c.nStoresBefore) + " stores made before");
        CSorvelFac factory;
        for (int k = 0; k < c.nStoresBefore; ++k) ASSERT_NE(factory.CreateStore(), nullptr);
        int32_t nBlocks = factory.GetBlockCount();

        // Each pass fails a later allocation of one CreateStore call. When nth exceeds the number
        // of allocations, nothing fails, the store is made and the loop ends, so nth - 1 is the
        // number of failure points: with 64 stores before, passes 1 and 2 fail and pass 3
        // succeeds.
        uint64_t nth = 1;
        OVSorvel* pStore = nullptr;
        for (;; ++nth) {
            int64_t nLive = CAllocationProbe::GetLiveCount();
            {
                CFailNthAllocation failure(nth);
                pStore = factory.CreateStore();
                if (!CAllocationProbe::HasFailed()) break;
            }
            // Read before SCOPED_TRACE builds its message, which may allocate.
            int64_t nLiveAfter = CAllocationProbe::GetLiveCount();
            SCOPED_TRACE("allocation #" + std::to_string(nth) + " failed");
            EXPECT_EQ(pStore, nullptr);
            EXPECT_EQ(factory.GetStoreCount(), c.nStoresBefore);
            EXPECT_EQ(factory.GetBlockCount(), nBlocks);
            EXPECT_EQ(nLiveAfter, nLive) << "something made was kept";
        }
        EXPECT_EQ(nth - 1, c.nFailurePoints);
        ASSERT_NE(pStore, nullptr);
        EXPECT_EQ(factory.GetStoreCount(), c.nStoresBefore + 1);
        EXPECT_EQ(factory.GetStoreAt(c.nStoresBefore), pStore);
        EXPECT_EQ(factory.DestroyStore(pStore), 1);
    }
}

// The registry as a plain scan sees it: what DestroyStore answers when it compares the
// entries from the first, by identity, and empties the first that matches.
class CScannedRegistry {
public:
    void Add(OVSorvel* pStore) { m_entries.push_back(pStore); }
    int32_t Destroy(const OVSorvel* pStore) {
        // For null the search stops at the first emptied entry and gives 1, and writing null there
        // changes nothing. An address used again by a new store matches only the new entry, as the
        // old one was set to null.
        auto it = std::find(m_entries.begin(), m_entries.end(), pStore);
        if (it == m_entries.end()) return 0;
        *it = nullptr;
        return 1;
    }
    const std::vector<OVSorvel*>& GetEntries() const { return m_entries; }

private:
    std::vector<OVSorvel*> m_entries;
};

void ExpectRegistry(CSorvelFac& factory, const CScannedRegistry& model) {
    const std::vector<OVSorvel*>& entries = model.GetEntries();
    ASSERT_EQ(factory.GetStoreCount(), static_cast<int32_t>(entries.size()));
    int32_t nLive = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        ASSERT_EQ(factory.GetStoreAt(static_cast<int32_t>(i)), entries[i]) << "entry " << i;
        if (entries[i] != nullptr) ++nLive;
    }
    EXPECT_EQ(factory.GetLiveCount(), nLive);
}

// Random sequences of CreateStore and DestroyStore, against the scan's answers: live
// stores in any order, stores given back twice (whose addresses new stores may take
// again), another factory's stores, addresses inside a live store, and null. Enough
// stores live at once that the index doubles its buckets more than once.
TEST_F(SorvelFacTest, DestroyStoreAnswersAsAScanOfTheRegistryWould) {
    CSorvelFac factory;
    CSorvelFac other;
    OVSorvel* pOthers = other.CreateStore();
    ASSERT_NE(pOthers, nullptr);
    CScannedRegistry model;
    std::vector<OVSorvel*> live;
    std::vector<OVSorvel*> givenBack;
    std::mt19937 random(23);
    // The vector must not be empty, as size() - 1 would wrap around. The branches below see to it
    // by testing live and givenBack first.
    auto Pick = [&](const std::vector<OVSorvel*>& from) {
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
    };
    auto Destroy = [&](OVSorvel* pStore, const char* pszWhat) {
        int32_t nExpected = model.Destroy(pStore);
        ASSERT_EQ(factory.DestroyStore(pStore), nExpected) << pszWhat;
        if (nExpected == 0 || pStore == nullptr) return;
        // An answer of 1 to a non-null address means that a live store has it, even if it was
        // picked from givenBack and taken again by a new store. It is therefore in live, and erase
        // gets a valid position.
        live.erase(std::find(live.begin(), live.end(), pStore));
        givenBack.push_back(pStore);
    };
    size_t nMostLive = 0;
    const int kSteps = 4000;
    for (int nStep = 0; nStep < kSteps; ++nStep) {
        SCOPED_TRACE("step " + std::to_string(nStep));
        // Growing for the first half, shrinking in the second.
        int nCreate = nStep < kSteps / 2 ? 60 : 25;
        // In the first half a roll of 0 to 59 makes a store, 60 to 79 destroys a live one, 80 to
        // 87 repeats an address given back, 88 to 91 tries the other factory's store, 92 to 95 an
        // inner address and 96 to 99 null. With no store live, any roll makes one.
        int nRoll = std::uniform_int_distribution<int>(0, 99)(random);
        if (nRoll < nCreate || live.empty()) {
            OVSorvel* pStore = MakeStore(factory, static_cast<uint32_t>(nStep));
            ASSERT_NE(pStore, nullptr);
            model.Add(pStore);
            live.push_back(pStore);
            nMostLive = std::max(nMostLive, live.size());
        } else if (nRoll < nCreate + 20) {
            Destroy(Pick(live), "a live store");
        } else if (nRoll < nCreate + 28 && !givenBack.empty()) {
            Destroy(Pick(givenBack), "a store given back before");
        } else if (nRoll < nCreate + 32) {
            Destroy(pOthers, "another factory's store");
        } else if (nRoll < nCreate + 36) {
            // Never followed: the address is only compared.
            Destroy(reinterpret_cast<OVSorvel*>(reinterpret_cast<char*>(Pick(live)) + 8),
                    "an address inside a live store");
        } else {
            Destroy(nullptr, "null");
        }
        // A failed ASSERT in the lambda leaves only the lambda, so the test has to stop itself
        // here.
        if (HasFatalFailure()) return;
        if (nStep % 256 == 0) ExpectRegistry(factory, model);
    }
    // Doubling starts when live stores exceed twice the buckets. With F for kFirstBuckets, the
    // first doubling comes above 2F stores and the second above 4F, so a peak above 4F needs both.
    EXPECT_GT(nMostLive, 4 * CStoreIndex::kFirstBuckets) << "the index never doubled twice";
    EXPECT_GT(factory.GetIndexBucketCount(), 2 * CStoreIndex::kFirstBuckets);
    ExpectRegistry(factory, model);

    std::shuffle(live.begin(), live.end(), random);
    while (!live.empty()) Destroy(live.back(), "the rest, in any order");
    ExpectRegistry(factory, model);
    EXPECT_EQ(other.DestroyStore(pOthers), 1) << "the other factory's store was untouched";
}

// The index doubles its buckets when the live stores outnumber them twice. When that
// allocation fails, the store is made all the same and every store is still found.
TEST_F(SorvelFacTest, AnIndexThatCannotGrowStillMakesAndFindsEveryStore) {
    CSorvelFac factory;
    std::vector<OVSorvel*> stores;
    const size_t nFull = 2 * CStoreIndex::kFirstBuckets;  // the next store doubles them
    for (size_t k = 0; k < nFull; ++k)
        stores.push_back(MakeStore(factory, static_cast<uint32_t>(k)));
    ASSERT_EQ(factory.GetIndexBucketCount(), CStoreIndex::kFirstBuckets);

    int nMadeAnyway = 0;
    // A failed allocation for the store itself gives null and leaves the count alone; a failed
    // allocation for new buckets still gives a store, with the old buckets kept. The loop ends
    // with the first pass in which nothing failed, and that pass makes up for the missed doubling.
    for (uint64_t nth = 1;; ++nth) {
        SCOPED_TRACE("allocation #" + std::to_string(nth) + " failed");
        OVSorvel* pStore = nullptr;
        bool bFailed;
        {
            CFailNthAllocation failure(nth);
            pStore = factory.CreateStore();
            bFailed = CAllocationProbe::HasFailed();
        }
        if (pStore != nullptr) stores.push_back(pStore);
        if (!bFailed) break;
        if (pStore != nullptr) {
            ++nMadeAnyway;
            EXPECT_EQ(factory.GetIndexBucketCount(), CStoreIndex::kFirstBuckets);
        }
        EXPECT_EQ(factory.GetStoreCount(), static_cast<int32_t>(nFull) + nMadeAnyway);
    }
    EXPECT_EQ(nMadeAnyway, 1) << "only the doubling of the buckets fails without failing";
    EXPECT_EQ(factory.GetIndexBucketCount(), 2 * CStoreIndex::kFirstBuckets)
        << "the next store doubles them";
    // The list has nFull + 2 stores by now: the one made while the doubling failed and the one
    // from the last pass.
    ASSERT_EQ(factory.GetStoreCount(), static_cast<int32_t>(stores.size()));

    std::shuffle(stores.begin(), stores.end(), std::mt19937(5));
    for (OVSorvel* pStore : stores) EXPECT_EQ(factory.DestroyStore(pStore), 1);
    for (OVSorvel* pStore : stores) EXPECT_EQ(factory.DestroyStore(pStore), 0);
    EXPECT_EQ(factory.GetLiveCount(), 0);
    EXPECT_EQ(factory.DestroyStore(nullptr), 1);
}

}  // namespace
