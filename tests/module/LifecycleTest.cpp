// The order of the module's steps at load and unload, seen through the lifecycle probe
// build of the module, loaded by sorvel_unload_host: the factory exists before the
// module attaches and before LoadApp can run, and at unload the module first detaches
// and then the factory destroys exactly the stores never given back, both when the
// host calls dlclose and when the process exits with the module still loaded.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Platform.h"

namespace {

std::string RealPath(const std::string& strPath) {
    return CTestPlatform::RealPath(strPath);
}

// The host's output lines and its exit status.
struct HostRun {
    std::vector<std::string> lines;
    int nStatus = -1;
};

HostRun RunHost(const std::string& strMode) {
    HostRun run;
    std::string strOutput;
    run.nStatus = CTestPlatform::RunProgram(
        {SORVEL_UNLOAD_HOST_PATH, SORVEL_PROBE_MODULE_PATH, strMode}, &strOutput);
    std::istringstream lines(strOutput);
    for (std::string strLine; std::getline(lines, strLine);) {
        if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
        run.lines.push_back(strLine);
    }
    return run;
}

// Renders the host's lines with names in place of addresses: "factory", "module" for
// the module's base address, and "store#k" for the k-th store made. The module's path,
// reported with its base address, is checked against the module loaded and left out.
std::vector<std::string> Render(const std::vector<std::string>& lines) {
    std::map<std::string, std::string> labels;
    int nStores = 0;
    for (const std::string& strLine : lines) {
        std::istringstream fields(strLine);
        std::string strName, strAddress;
        fields >> strName >> strAddress;
        if (strName == "factory") labels[strAddress] = "factory";
        if (strName == "store") labels[strAddress] = "store#" + std::to_string(nStores++);
        if (strName == "module-attached") labels[strAddress] = "module";
    }
    std::vector<std::string> rendered;
    for (const std::string& strLine : lines) {
        std::istringstream fields(strLine);
        std::string strName, strAddress, strPath;
        fields >> strName >> strAddress;
        std::getline(fields >> std::ws, strPath);
        if (!strPath.empty()) {
            EXPECT_EQ(RealPath(strPath), RealPath(SORVEL_PROBE_MODULE_PATH))
                << "the path the module recorded";
        }
        if (strAddress.empty()) {
            rendered.push_back(strName);
            continue;
        }
        auto it = labels.find(strAddress);
        rendered.push_back(strName + " " +
                           (it != labels.end() ? it->second : "unknown " + strAddress));
    }
    return rendered;
}

// What sorvel_unload_host does: 70 stores, every third from the second given back.
std::vector<std::string> ExpectedSteps(bool bDlclose) {
    const int kStores = 70;
    auto store = [](int k) { return "store#" + std::to_string(k); };
    std::vector<std::string> steps = {"loading", "factory-constructed factory",
                                      "module-attached module", "loaded", "factory factory"};
    for (int k = 0; k < kStores; ++k) steps.push_back("store " + store(k));
    for (int k = 1; k < kStores; k += 3) steps.push_back("given-back " + store(k));
    steps.push_back(bDlclose ? "dlclose" : "exit");
    steps.push_back("module-detached module");
    for (int k = 0; k < kStores; ++k)
        if (k % 3 != 1) steps.push_back("store-destroyed " + store(k));
    steps.push_back("factory-destroyed factory");
    if (bDlclose) steps.push_back("unloaded");
    return steps;
}

class LifecycleTest : public ::testing::TestWithParam<const char*> {};

TEST_P(LifecycleTest, DetachComesFirstThenTheStoresStillAliveAreDestroyed) {
    bool bDlclose = std::string(GetParam()) == "dlclose";
    HostRun run = RunHost(GetParam());
    EXPECT_EQ(run.nStatus, 0) << "sorvel_unload_host failed";
    // One step a line, so that a failure shows as a diff of the two orders.
    auto join = [](const std::vector<std::string>& steps) {
        std::string str;
        for (const std::string& strStep : steps) str += strStep + "\n";
        return str;
    };
    EXPECT_EQ(join(Render(run.lines)), join(ExpectedSteps(bDlclose)));
}

INSTANTIATE_TEST_SUITE_P(Unload, LifecycleTest, ::testing::Values("dlclose", "exit"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return std::string(param.param) == "dlclose" ? "ByDlclose"
                                                                          : "ByProcessExit";
                         });

}  // namespace
