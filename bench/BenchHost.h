// CBenchHost: the benchmark program as a host of the module.
//
// Loads the built module with dlopen, calls its LoadApp with the host's application
// object and registry, and takes the store factory that LoadApp registered. Stores are
// made and destroyed through that factory only, and driven through OVSorvel, as any
// host drives them. The module stays loaded until the host is destroyed at exit, which
// unloads it (the factory then destroys every store still alive).
//
// One host per process: theHost, made on first use by Get(). Failures to load are
// raised as std::runtime_error with the loader's words and the module's path.
#ifndef SORVEL_BENCH_BENCHHOST_H
#define SORVEL_BENCH_BENCHHOST_H

#include <string>

#include "bench/BenchApp.h"
#include "bench/BenchRegistry.h"
#include "sorvel/sorvel.h"

class CBenchHost {
public:
    // The process's host, with the module loaded from SORVEL_MODULE_PATH (or from the
    // path in the environment variable SORVEL_MODULE, when it is set).
    static CBenchHost& Get();

    CBenchHost(const CBenchHost&) = delete;
    CBenchHost& operator=(const CBenchHost&) = delete;

    // A new, empty store. Raises std::runtime_error when the factory makes none.
    OVSorvel* CreateStore();
    // Gives a store back to the factory.
    void DestroyStore(OVSorvel* pStore) noexcept;

    const std::string& GetModulePath() const noexcept { return m_strPath; }

private:
    explicit CBenchHost(std::string strPath);
    ~CBenchHost();

    std::string m_strPath;  // the module, as given to dlopen
    void* m_hModule;        // the loader's handle
    CBenchRegistry m_registry;
    CBenchApp m_app;
    OVSorvelFac* m_pFactory;  // the module's; valid while the module is loaded
};

#endif  // SORVEL_BENCH_BENCHHOST_H
