// The module at the boundary when memory runs out: at load, and in CreateStore. The
// allocation probe of this executable replaces the allocation operators that the
// loaded module uses too.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "sorvel/sorvel.h"
#include "tests/module/ModuleHost.h"
#include "tests/module/ModuleLibrary.h"
#include "tests/module/RecordingRegistry.h"
#include "tests/module/TestApp.h"
#include "tests/support/AllocationProbe.h"

namespace {

TEST(AllocationFailureTest, AModuleThatCouldNotBuildItsFactoryRegistersNothing) {
    if (!CAllocationProbe::ReachesLibraries())
        GTEST_SKIP() << "the allocations to fail are the class-library layer's or the module's";

    std::string strPath = SORVEL_MODULE_PATH;
    bool bFailed;
    {
        // The loader allocates with malloc; the first allocation of the operators at
        // load is the factory's registry.
        CFailNthAllocation failure(1);
        CModuleLibrary module(std::move(strPath));
        bFailed = CAllocationProbe::HasFailed();
        CRecordingRegistry registry;
        CTestApp app(&registry);
        EXPECT_EQ(module.GetLoadApp()(&app), -1);
        EXPECT_TRUE(registry.GetCalls().empty());
        module.Close();
    }
    ASSERT_TRUE(bFailed) << "loading the module allocated nothing";

    CModuleHost host(SORVEL_MODULE_PATH);
    OVSorvel* pStore = host.GetFactory().CreateStore();
    ASSERT_NE(pStore, nullptr) << "a later load has its factory";
    EXPECT_EQ(host.GetFactory().DestroyStore(pStore), 1);
}

TEST(AllocationFailureTest, CreateStoreWithoutMemoryGivesNullAndRecordsNothing) {
    if (!CAllocationProbe::ReachesLibraries())
        GTEST_SKIP() << "the allocations to fail are the class-library layer's or the module's";

    CModuleHost host(SORVEL_MODULE_PATH);
    OVSorvelFac& fac = host.GetFactory();
    uint64_t nth = 1;
    OVSorvel* pStore = nullptr;
    for (;; ++nth) {
        int64_t nLive = CAllocationProbe::GetLiveCount();
        {
            CFailNthAllocation failure(nth);
            pStore = fac.CreateStore();
            if (!CAllocationProbe::HasFailed()) break;
        }
        EXPECT_EQ(pStore, nullptr) << "allocation #" << nth << " failed";
        EXPECT_EQ(CAllocationProbe::GetLiveCount(), nLive) << "allocation #" << nth << " failed";
    }
    EXPECT_EQ(nth - 1, 2u) << "the store's and the first registry block's";
    ASSERT_NE(pStore, nullptr);
    // A failed call that had left an entry behind would leave a null one, or a store.
    EXPECT_EQ(fac.DestroyStore(nullptr), 0);
    EXPECT_EQ(fac.DestroyStore(pStore), 1);
    EXPECT_EQ(fac.DestroyStore(nullptr), 1);
}

}  // namespace
