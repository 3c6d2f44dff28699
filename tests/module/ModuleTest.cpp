// The module as a host meets it: loaded with dlopen, entered through LoadApp, and
// driven through its interfaces only.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sorvel/sorvel.h"
#include "tests/module/ModuleHost.h"
#include "tests/module/ModuleLibrary.h"
#include "tests/module/RecordingRegistry.h"
#include "tests/module/TestApp.h"
#include "tests/support/Platform.h"

namespace {

using Calls = std::vector<std::pair<int32_t, OVUnknown*>>;

TEST(ModuleFileTest, IsNamedForLoadingNotLinking) {
    std::string strPath = SORVEL_MODULE_PATH;
    // For a path without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is
    // taken as the name. The name expected has no "lib" in front, which a linker's -l option would
    // look for.
    EXPECT_EQ(strPath.substr(strPath.rfind('/') + 1),
              std::string("sorvel") + CTestPlatform::ModuleSuffix());
}

class LoadAppTest : public ::testing::Test {
protected:
    // Must stay declared before m_pfnLoadApp, which is looked up in it. Each test gets its own
    // fixture, and the function pointer is good only while this module is loaded.
    CModuleLibrary m_module{SORVEL_MODULE_PATH};
    SorvelLoadAppFunc m_pfnLoadApp = m_module.GetLoadApp();
};

TEST_F(LoadAppTest, RegistersTheFactoryWithTheHostsRegistry) {
    CRecordingRegistry registry;
    CTestApp app(&registry);
    EXPECT_EQ(m_pfnLoadApp(&app), 1);
    // Comparing the whole list checks two things: the registry was asked for, and nothing else
    // was, nor the registry twice.
    EXPECT_EQ(app.GetQueries(), std::vector<int32_t>{OVID_REGISTRY});
    ASSERT_EQ(registry.GetCalls().size(), 1u);
    EXPECT_EQ(registry.GetCalls()[0].first, OVID_SORVELFAC);
    OVUnknown* pFactory = registry.GetCalls()[0].second;
    ASSERT_NE(pFactory, nullptr);
    // The object answers for its own identifier with the very address that was registered.
    // CModuleHost relies on the registered object being the factory when it casts the pointer
    // down.
    EXPECT_EQ(pFactory->QueryInterface(OVID_SORVELFAC), pFactory);
    EXPECT_EQ(app.GetAddRefCount() + registry.GetAddRefCount(), 0)
        << "LoadApp counts no references";
}

TEST_F(LoadAppTest, EachCallRegistersTheSameFactoryAgain) {
    CRecordingRegistry registry;
    CTestApp app(&registry);
    EXPECT_EQ(m_pfnLoadApp(&app), 1);
    EXPECT_EQ(m_pfnLoadApp(&app), 1);
    ASSERT_EQ(registry.GetCalls().size(), 2u);
    // Each call is a pair of identifier and pointer, so both have to be the same as in the first
    // call.
    EXPECT_EQ(registry.GetCalls()[1], registry.GetCalls()[0]);

    // A second host with its own registry receives the same address, since the factory belongs to
    // the loaded module and not to the application that called LoadApp.
    CRecordingRegistry other;
    CTestApp otherApp(&other);
    EXPECT_EQ(m_pfnLoadApp(&otherApp), 1);
    EXPECT_EQ(other.Find(OVID_SORVELFAC), registry.Find(OVID_SORVELFAC)) << "there is one factory";
}

TEST_F(LoadAppTest, AHostWithoutARegistryGetsMinusOne) {
    CTestApp app(nullptr);
    EXPECT_EQ(m_pfnLoadApp(&app), -1);
    EXPECT_EQ(app.GetQueries(), std::vector<int32_t>{OVID_REGISTRY});
}

TEST_F(LoadAppTest, ANullHostGetsMinusOneAndTheModuleStaysUsable) {
    EXPECT_EQ(m_pfnLoadApp(nullptr), -1);
    CRecordingRegistry registry;
    CTestApp app(&registry);
    EXPECT_EQ(m_pfnLoadApp(&app), 1);
    EXPECT_EQ(registry.GetCalls().size(), 1u) << "the null host registered nothing";
}

class ModuleTest : public ::testing::Test {
protected:
    // Held by pointer so that a test can unload the module and put a new host in its place.
    // Factory() goes through this pointer at each call and so follows the change, while a
    // reference taken earlier does not.
    std::unique_ptr<CModuleHost> m_pHost = std::make_unique<CModuleHost>(SORVEL_MODULE_PATH);
    OVSorvelFac& Factory() { return m_pHost->GetFactory(); }
};

TEST_F(ModuleTest, IdentityAndReferencesOfFactoryAndStore) {
    OVSorvelFac& fac = Factory();
    OVSorvel* pStore = fac.CreateStore();
    ASSERT_NE(pStore, nullptr);
    struct Case {
        OVUnknown* pObject;
        int32_t nOwnId;
    };
    // Of the five identifiers tried, an object answers to its own and gives null for the others:
    // the factory, asked for OVID_SORVEL, does not hand out a store.
    for (const Case& c : {Case{&fac, OVID_SORVELFAC}, Case{pStore, OVID_SORVEL}}) {
        SCOPED_TRACE("object with identifier " + std::to_string(c.nOwnId));
        for (int32_t nId : {OVID_SORVELFAC, OVID_SORVEL, OVID_REGISTRY, 0, -1})
            EXPECT_EQ(c.pObject->QueryInterface(nId), nId == c.nOwnId ? c.pObject : nullptr) << nId;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(c.pObject->AddRef(), 1);
    }
    // AddRef counted nothing and kept nothing alive: the store goes at the first try.
    EXPECT_EQ(fac.DestroyStore(pStore), 1);
    EXPECT_EQ(fac.DestroyStore(pStore), 0);
}

// The order of the calls is the test. Null gives 0 with no stores made and 0 with two alive, then
// 1 once pFirst has been given back. The stream made in pSecond afterwards shows that this 1 did
// not cost a living store.
TEST_F(ModuleTest, DestroyStoreTwiceAndWithNull) {
    OVSorvelFac& fac = Factory();
    EXPECT_EQ(fac.DestroyStore(nullptr), 0) << "no entry has been emptied yet";
    OVSorvel* pFirst = fac.CreateStore();
    OVSorvel* pSecond = fac.CreateStore();
    EXPECT_EQ(fac.DestroyStore(nullptr), 0);
    EXPECT_EQ(fac.DestroyStore(pFirst), 1);
    EXPECT_EQ(fac.DestroyStore(pFirst), 0);
    EXPECT_EQ(fac.DestroyStore(nullptr), 1) << "null matches the emptied entry";
    EXPECT_EQ(pSecond->CreateStream("alive"), 0) << "null destroyed nothing";
    EXPECT_EQ(fac.DestroyStore(pSecond), 1);
}

// All stores use the same stream name but write their own number, so stores that shared data would
// read back a later one's value, such as 64 in store #0.
TEST_F(ModuleTest, SixtyFiveStoresAreSeparateAndEachIsGivenBackOnce) {
    OVSorvelFac& fac = Factory();
    std::vector<OVSorvel*> stores;
    for (uint32_t k = 0; k < 65; ++k) {
        OVSorvel* pStore = fac.CreateStore();
        ASSERT_NE(pStore, nullptr) << "store #" << k;
        pStore->CreateStream("index");
        pStore->WriteDWordA(k);
        stores.push_back(pStore);
    }
    // The set drops equal pointers, so a size of 65 means that no address was handed out twice.
    EXPECT_EQ(std::set<OVSorvel*>(stores.begin(), stores.end()).size(), 65u);
    for (uint32_t k = 0; k < 65; ++k) {
        // Preset to a value outside 0 to 64, so that a read that leaves n alone cannot pass, not
        // even for store #0.
        uint32_t n = 0xFFFFFFFF;
        ASSERT_EQ(stores[k]->SelectStream("index"), 1);
        stores[k]->ReadDWordA(&n);
        EXPECT_EQ(n, k) << "store #" << k;
    }
    for (OVSorvel* pStore : stores) EXPECT_EQ(fac.DestroyStore(pStore), 1);
    // No store is made between the two loops, so none of these old addresses can have been taken
    // by a new store, for which 1 would be the right answer.
    for (OVSorvel* pStore : stores) EXPECT_EQ(fac.DestroyStore(pStore), 0);
}

// What a host does with stores: write typed values, save a store into its own archive,
// load it into another, copy streams across, give the stores back.
TEST_F(ModuleTest, AHostSavesLoadsAndCopiesStores) {
    OVSorvelFac& fac = Factory();
    OVSorvel* pStore = fac.CreateStore();
    ASSERT_NE(pStore, nullptr);
    ASSERT_EQ(pStore->CreateStream("settings"), 0);
    pStore->WriteDWordB(-7)->WriteQWord(0x0102030405060708u)->WriteString("a name");
    // The result is the 7 characters of "counted", with no terminator or length field included.
    EXPECT_EQ(pStore->WriteCounted("counted"), 7);
    ASSERT_EQ(pStore->CreateStream("blob"), 0);
    std::vector<uint8_t> blob(300);
    // The bytes wrap at 256: k = 36 gives 252 and k = 37 gives 3. As 7 is odd, the first 256
    // values all differ, so bytes lost or shifted in the copy would show in the comparison.
    for (size_t k = 0; k < blob.size(); ++k) blob[k] = static_cast<uint8_t>(k * 7);
    EXPECT_EQ(pStore->WriteBytes(blob.data(), 300), 300);
    EXPECT_EQ(pStore->SetStreamVersion(3), 1);

    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        ar << uint32_t{0xC0FFEE};  // the host's own data around the store image
        EXPECT_EQ(pStore->Serialize(ar), 1);
        // The loading side reads this marker directly after Serialize, which works only if loading
        // takes exactly as many bytes as saving wrote.
        ar << uint32_t{0xBEEF};
        ar.Close();
    }
    EXPECT_EQ(pStore->IsModified(), 0);

    OVSorvel* pLoaded = fac.CreateStore();
    ASSERT_NE(pLoaded, nullptr);
    {
        CMemFile image(file.GetData(), file.GetLength());
        CArchive ar(&image, CArchive::load);
        uint32_t nBefore = 0, nAfter = 0;
        ar >> nBefore;
        EXPECT_EQ(pLoaded->Serialize(ar), 1);
        ar >> nAfter;
        EXPECT_EQ(nBefore, 0xC0FFEEu);
        EXPECT_EQ(nAfter, 0xBEEFu);
    }
    ASSERT_EQ(pLoaded->SelectStream("settings"), 1);
    int32_t nSigned = 0;
    uint64_t nQWord = 0;
    CString str;
    char szCounted[16] = {};
    // The values come back in the order they were written, the counted one last.
    pLoaded->ReadDWordB(&nSigned)->ReadQWord(&nQWord)->ReadString(str);
    EXPECT_EQ(pLoaded->ReadCounted(szCounted), 7);
    EXPECT_EQ(nSigned, -7);
    EXPECT_EQ(nQWord, 0x0102030405060708u);
    EXPECT_STREQ(str.GetString(), "a name");
    EXPECT_STREQ(szCounted, "counted");
    ASSERT_EQ(pLoaded->SelectStream("blob"), 1);
    EXPECT_EQ(pLoaded->GetStreamVersion(), 3);

    OVSorvel* pCopy = fac.CreateStore();
    ASSERT_NE(pCopy, nullptr);
    // CopyTo returns the store copied from, not the destination.
    EXPECT_EQ(pLoaded->CopyTo(pCopy), pLoaded);
    ASSERT_EQ(pCopy->SelectStream("blob"), 1);
    std::vector<uint8_t> got(300);
    EXPECT_EQ(pCopy->ReadBytes(got.data(), 300), 300);
    EXPECT_EQ(got, blob);
    EXPECT_EQ(pCopy->GetStreamVersion(), 3);

    for (OVSorvel* p : {pStore, pLoaded, pCopy}) EXPECT_EQ(fac.DestroyStore(p), 1);
}

TEST_F(ModuleTest, UnloadingUnmapsTheModuleAndALoadStartsAFreshFactory) {
    OVSorvelFac& fac = Factory();
    OVSorvel* pStore = fac.CreateStore();
    ASSERT_NE(pStore, nullptr);
    ASSERT_EQ(fac.DestroyStore(pStore), 1);
    fac.CreateStore();  // left for the unload to destroy
    // fac refers into the module and must not be used after this, which is why the lines below
    // call Factory() anew.
    m_pHost->Unload();
    EXPECT_FALSE(CModuleLibrary::IsLoaded(SORVEL_MODULE_PATH))
        << "something keeps the module mapped";

    // The new host is built before the old one is destroyed. The old one closed its module above,
    // so its destructor unloads nothing. Without that Unload, the loader would return the module
    // still mapped, with its old factory.
    m_pHost = std::make_unique<CModuleHost>(SORVEL_MODULE_PATH);
    EXPECT_EQ(Factory().DestroyStore(nullptr), 0) << "the new factory has no emptied entry";
    OVSorvel* pNew = Factory().CreateStore();
    ASSERT_NE(pNew, nullptr);
    EXPECT_EQ(Factory().DestroyStore(pNew), 1);
}

}  // namespace
