/*
 * Loads real and wrong modules through CModuleLoader and checks what comes back: a working factory
 * and store, or an error that names the path and the reason. A second test walks the order in
 * which the module's path is chosen, changing the process's environment as it goes and putting
 * back a value that was set before. The last one checks the host's own application and registry
 * objects directly, with no module loaded.
 */
#include "host/ModuleLoader.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <string>

#include "host/HostApp.h"
#include "host/HostError.h"
#include "host/HostRegistry.h"
#include "tests/support/Platform.h"
#include "tests/support/ScratchDir.h"

namespace {

// Gives the error's words, or "(loaded)" if the loader was built. Only CHostError is caught, so an
// exception of another type fails the calling test.
std::string LoadError(const std::string& strPath) {
    try {
        CModuleLoader loader(strPath);
    } catch (const CHostError& e) {
        return e.what();
    }
    return "(loaded)";
}

// The running program's folder as the system tells it, and the module's place from
// there when installed.
std::string ProgramFolder() {
#ifdef _WIN32
    wchar_t achExe[4096] = {};
    // One character less than the buffer holds, so the zeroed last one still ends the string.
    DWORD n = ::GetModuleFileNameW(nullptr, achExe, 4095);
    EXPECT_GT(n, 0u);
    char achUtf8[4 * 4096] = {};
    ::WideCharToMultiByte(CP_UTF8, 0, achExe, static_cast<int>(n), achUtf8, sizeof achUtf8 - 1,
                          nullptr, nullptr);
    std::string strExe = achUtf8;
    // The last separator is kept, so a module's name can be appended as it is.
    return strExe.substr(0, strExe.find_last_of("/\\") + 1);
#else
    char achExe[4096] = {};
    // readlink writes no closing null; the zeroed buffer and the byte held back supply it.
    EXPECT_GT(::readlink("/proc/self/exe", achExe, sizeof achExe - 1), 0);
    std::string strExe = achExe;
    // "/opt/bin/tests" gives "/opt/bin/".
    return strExe.substr(0, strExe.rfind('/') + 1);
#endif
}
#ifdef _WIN32
constexpr const char* kInstalledModule = "sorvel.dll";
#else
// The paths are compared as text, so from "/opt/bin/" the answer must be
// "/opt/bin/../lib/sorvel/sorvel.so", with its ".." left in.
constexpr const char* kInstalledModule = "../lib/sorvel/sorvel.so";
#endif

TEST(ModuleLoaderTest, LoadsTheModuleAndTakesItsFactory) {
    CModuleLoader loader(SORVEL_TEST_MODULE_PATH);
    OVSorvelFac& factory = loader.GetFactory();
    EXPECT_EQ(factory.QueryInterface(OVID_SORVELFAC), &factory);
    // Declared after the loader, the store is also destroyed before it, so it does not outlive the
    // module whose code it runs.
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
    // 200 bytes are more than an ELF header's 64, so the system's loader complains of the header's
    // content and not of a file too short.
    CScratchDir::WriteFile(strText, std::string(200, 'x'));
    std::string strError = LoadError(strText);
    EXPECT_EQ(strError.rfind("cannot load the module '" + strText + "': ", 0), 0u) << strError;
#ifdef _WIN32
    // The system's words, whatever its language: something follows the path.
    EXPECT_GT(strError.size(), ("cannot load the module '" + strText + "': ").size()) << strError;
#else
    EXPECT_NE(strError.find("invalid ELF header"), std::string::npos) << strError;
#endif

    // This one is a real shared library that loads; it fails a step later, when LoadApp is looked
    // up.
    EXPECT_EQ(LoadError(SORVEL_TEST_CLASSLIB_PATH),
              std::string("'") + SORVEL_TEST_CLASSLIB_PATH +
                  "' is not a sorvel module: it has no LoadApp");
    EXPECT_EQ(LoadError(SORVEL_TEST_NO_FACTORY_MODULE_PATH),
              std::string("'") + SORVEL_TEST_NO_FACTORY_MODULE_PATH +
                  "' is not a sorvel module: its LoadApp registered no store factory");
    // Here LoadApp returns 1 after registering an object whose QueryInterface gives null, so
    // neither the return value nor the mere registration may be enough.
    EXPECT_EQ(LoadError(SORVEL_TEST_WRONG_OBJECT_MODULE_PATH),
              std::string("'") + SORVEL_TEST_WRONG_OBJECT_MODULE_PATH +
                  "' is not a sorvel module: its LoadApp registered no store factory");
}

TEST(ModuleLoaderTest, FindsTheModuleByOptionThenVariableThenBesideTheProgram) {
    const char* pszSaved = std::getenv(CModuleLoader::kModuleVariable);
    // Copied because the changes below may invalidate the pointer getenv returned.
    std::string strSaved = pszSaved != nullptr ? pszSaved : "";
    CTestPlatform::SetEnvironment(CModuleLoader::kModuleVariable, "/from/variable.so");
    EXPECT_EQ(CModuleLoader::FindModule("/from/option.so"), "/from/option.so");
    EXPECT_EQ(CModuleLoader::FindModule(""), "/from/variable.so");
    CTestPlatform::SetEnvironment(CModuleLoader::kModuleVariable, "");
    EXPECT_EQ(CModuleLoader::FindModule(""), ProgramFolder() + kInstalledModule);
#ifndef _WIN32
    // On Windows an empty variable is no variable: the case above is this one there.
    ::unsetenv(CModuleLoader::kModuleVariable);
    EXPECT_EQ(CModuleLoader::FindModule(""), ProgramFolder() + kInstalledModule);
#endif
    if (pszSaved != nullptr)
        CTestPlatform::SetEnvironment(CModuleLoader::kModuleVariable, strSaved.c_str());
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
    // The count is of calls, not of ids: one id registered twice gives 2.
    EXPECT_EQ(registry.GetRegisterCount(), 2);
}

}  // namespace
