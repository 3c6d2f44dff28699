// sorvel_unload_host: a host that loads a module, makes stores, gives some of them back,
// leaves the others alive, and then unloads the module or just exits.
//
//     sorvel_unload_host <module path> dlclose|exit
//
// It prints one line for each of its own steps and, for a module built with the
// lifecycle probe, one line for each step the module reports, all in the order they
// happen (written unbuffered, so that even steps at process exit keep their place):
//     loading | loaded | dlclose | exit | unloaded       the host's own steps
//     factory <p>                                         the factory LoadApp registered
//     store <p>                                           a store made, in the order made
//     given-back <p>                                      a store given back
//     <event> <p> [<detail>]                              a step the module reports
// The stores left alive hold grown streams, so that a module that failed to destroy
// them at unload leaks plainly under a leak checker. Exit status 0, or 1 on a failure
// (said on stderr), 2 for a wrong command line.
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "module/LifecycleProbe.h"
#include "sorvel/sorvel.h"
#include "tests/module/ModuleHost.h"

namespace {

void Emit(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

void Emit(const char* pszFormat, ...) {
    char achLine[4096];
    va_list args;
    va_start(args, pszFormat);
    int n = std::vsnprintf(achLine, sizeof achLine - 1, pszFormat, args);
    va_end(args);
    if (n < 0) return;
    size_t nLength = std::min(static_cast<size_t>(n), sizeof achLine - 2);
    achLine[nLength++] = '\n';
    for (size_t nDone = 0; nDone < nLength;) {
        ssize_t nWritten = write(STDOUT_FILENO, achLine + nDone, nLength - nDone);
        if (nWritten <= 0) return;
        nDone += static_cast<size_t>(nWritten);
    }
}

constexpr int kStores = 70;  // more than one registry block

int Run(const std::string& strModule, bool bUnload) {
    Emit("loading");
    CModuleHost host(strModule);
    Emit("loaded");
    OVSorvelFac& fac = host.GetFactory();
    Emit("factory %p", static_cast<void*>(&fac));

    std::vector<OVSorvel*> stores;
    for (int k = 0; k < kStores; ++k) {
        OVSorvel* pStore = fac.CreateStore();
        if (pStore == nullptr) throw std::runtime_error("CreateStore gave null");
        Emit("store %p", static_cast<void*>(pStore));
        pStore->CreateStream("small");
        pStore->WriteDWordA(static_cast<uint32_t>(k));
        pStore->CreateStream("grown");
        for (int n = 0; n < 100; ++n) pStore->WriteText("forty-odd characters of text, repeated");
        stores.push_back(pStore);
    }
    for (int k = 1; k < kStores; k += 3) {
        if (fac.DestroyStore(stores[k]) != 1)
            throw std::runtime_error("DestroyStore refused a store it made");
        Emit("given-back %p", static_cast<void*>(stores[k]));
    }

    if (!bUnload) {
        Emit("exit");
        // Leaves with the module still loaded: no destructor of this frame runs, so
        // nothing calls dlclose, and the unload is the process's exit.
        std::exit(0);
    }
    Emit("dlclose");
    host.Unload();
    if (CModuleLibrary::IsLoaded(strModule))
        throw std::runtime_error("the module is still mapped after dlclose");
    Emit("unloaded");
    return 0;
}

}  // namespace

// The module's lifecycle probe finds this by name in the executable, whose exports it
// is among.
#ifdef _WIN32
#define SORVEL_PROBE_EXPORT __declspec(dllexport)
#else
#define SORVEL_PROBE_EXPORT __attribute__((visibility("default")))
#endif
extern "C" SORVEL_PROBE_EXPORT void SorvelLifecycleProbe(const char* pszEvent, const void* pObject,
                                                         const char* pszDetail) {
    if (pszDetail != nullptr)
        Emit("%s %p %s", pszEvent, pObject, pszDetail);
    else
        Emit("%s %p", pszEvent, pObject);
}
static_assert(std::is_same_v<decltype(&SorvelLifecycleProbe), SorvelLifecycleProbeFunc>);

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[2], "dlclose") != 0 && std::strcmp(argv[2], "exit") != 0)) {
        std::fprintf(stderr, "usage: %s <module path> dlclose|exit\n",
                     argc > 0 ? argv[0] : "sorvel_unload_host");
        return 2;
    }
    try {
        return Run(argv[1], std::strcmp(argv[2], "dlclose") == 0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sorvel_unload_host: %s\n", e.what());
        return 1;
    }
}
