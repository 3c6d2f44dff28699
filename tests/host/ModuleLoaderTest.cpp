#include "host/ModuleLoader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/HostApp.h"
#include "host/HostError.h"
#include "host/HostRegistry.h"
#include "tests/support/ScratchDir.h"

namespace {

std::string LoadError(const std::string& strPath) {
    try {
        CModuleLoader loader(strPath);
    } catch (const CHostError& e) {
        return e.what();
    }
    return "(loaded)";
}

TEST(ModuleLoaderTest, LoadsTheModuleAndTakesItsFactory) {
    CModuleLoader loader(SORVEL_TEST_MODULE_PATH);
    OVSorvelFac& factory = loader.GetFactory();
    EXPECT_EQ(factory.QueryInterface(OVID_SORVELFAC), &factory);
    CStoreHandle store = loader.CreateStore();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->QueryInterface(OVID_SORVEL), store.Get());
    EXPECT_EQ(store->CreateStream("s"), 0);
    store.Reset();
    EXPECT_FALSE(store);
}

TEST(ModuleLoaderTest, EachWrongModuleIsAClearErrorNamingIt) {
    CScratchDir dir;
    const std::string strMissing = dir / "none.so";
    EXPECT_EQ(LoadError(strMissing),
              "cannot load the module '" + strMissing +
                  "': No such file or directory (name it with --module or SORVEL_MODULE)");
    EXPECT_EQ(LoadError(dir.GetPath()),
              "cannot load the module '" + dir.GetPath() + "': it is not a file");

    const std::string strText = dir / "text.so";
    CScratchDir::WriteFile(strText, std::string(200, 'x'));
    std::string strError = LoadError(strText);
    EXPECT_EQ(strError.rfind("cannot load the module '" + strText + "': ", 0), 0u) << strError;
    EXPECT_NE(strError.find("invalid ELF header"), std::string::npos) << strError;

    EXPECT_EQ(LoadError(SORVEL_TEST_CLASSLIB_PATH),
              std::string("'") + SORVEL_TEST_CLASSLIB_PATH +
                  "' is not a sorvel module: it has no LoadApp");
    EXPECT_EQ(LoadError(SORVEL_TEST_NO_FACTORY_MODULE_PATH),
              std::string("'") + SORVEL_TEST_NO_FACTORY_MODULE_PATH +
                  "' is not a sorvel module: its LoadApp registered no store factory");
    EXPECT_EQ(LoadError(SORVEL_TEST_WRONG_OBJECT_MODULE_PATH),
              std::string("'") + SORVEL_TEST_WRONG_OBJECT_MODULE_PATH +
                  "' is not a sorvel module: its LoadApp registered no store factory");
}

TEST(ModuleLoaderTest, FindsTheModuleByOptionThenVariableThenBesideTheProgram) {
    const char* pszSaved = std::getenv(CModuleLoader::kModuleVariable);
    std::string strSaved = pszSaved != nullptr ? pszSaved : "";
    ::setenv(CModuleLoader::kModuleVariable, "/from/variable.so", 1);
    EXPECT_EQ(CModuleLoader::FindModule("/from/option.so"), "/from/option.so");
    EXPECT_EQ(CModuleLoader::FindModule(""), "/from/variable.so");
    ::setenv(CModuleLoader::kModuleVariable, "", 1);
    char achExe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", achExe, sizeof achExe - 1), 0);
    std::string strExe = achExe;
    EXPECT_EQ(CModuleLoader::FindModule(""),
              strExe.substr(0, strExe.rfind('/') + 1) + "../lib/sorvel/sorvel.so");
    ::unsetenv(CModuleLoader::kModuleVariable);
    EXPECT_EQ(CModuleLoader::FindModule(""),
              strExe.substr(0, strExe.rfind('/') + 1) + "../lib/sorvel/sorvel.so");
    if (pszSaved != nullptr) ::setenv(CModuleLoader::kModuleVariable, strSaved.c_str(), 1);
}

TEST(HostObjectsTest, TheApplicationAnswersOnlyForItsRegistry) {
    CHostRegistry registry;
    CHostApp app(registry);
    EXPECT_EQ(app.QueryInterface(OVID_REGISTRY), &registry);
    for (int32_t nId : {0, OVID_SORVELFAC, OVID_SORVEL})
        EXPECT_EQ(app.QueryInterface(nId), nullptr) << nId;
    EXPECT_EQ(app.AddRef(), 1);
    EXPECT_EQ(registry.QueryInterface(OVID_REGISTRY), &registry);
    EXPECT_EQ(registry.QueryInterface(OVID_SORVELFAC), nullptr);
    EXPECT_EQ(registry.Lookup(OVID_SORVELFAC), nullptr);
    EXPECT_EQ(registry.Register(OVID_SORVELFAC, &app), 1);
    EXPECT_EQ(registry.Register(OVID_SORVELFAC, &registry), 1);
    EXPECT_EQ(registry.Lookup(OVID_SORVELFAC), &registry) << "the later registration holds";
    EXPECT_EQ(registry.GetRegisterCount(), 2);
}

}  // namespace
