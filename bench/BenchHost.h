// CBenchHost: the benchmark program as a host of the module.
//
// Loads the module as the sorvel program does (the host library's CModuleLoader:
// dlopen, LoadApp with the host's application object and registry, the factory that
// LoadApp registered), from $SORVEL_MODULE or else from ../lib/sorvel/ beside the
// program, where the build puts it. Stores are made and destroyed through that factory
// only, and driven through OVSorvel, as any host drives them. The module stays loaded
// until the host is destroyed at exit, which unloads it (the factory then destroys
// every store still alive).
//
// One host per process: theHost, made on first use by Get(). Failures to load are
// raised as std::runtime_error (CHostError) naming the module's path.
#ifndef SORVEL_BENCH_BENCHHOST_H
#define SORVEL_BENCH_BENCHHOST_H

#include <string>

#include "host/ModuleLoader.h"
#include "sorvel/sorvel.h"

class CBenchHost {
public:
    // The process's host.
    static CBenchHost& Get();

    CBenchHost(const CBenchHost&) = delete;
    CBenchHost& operator=(const CBenchHost&) = delete;

    // A new, empty store. Raises std::runtime_error when the factory makes none.
    OVSorvel* CreateStore();
    // Gives a store back to the factory.
    void DestroyStore(OVSorvel* pStore) noexcept;

    const std::string& GetModulePath() const noexcept { return m_loader.GetPath(); }

private:
    explicit CBenchHost(const std::string& strPath) : m_loader(strPath) {}
    ~CBenchHost() = default;

    CModuleLoader m_loader;  // the loaded module and its factory
};

#endif  // SORVEL_BENCH_BENCHHOST_H
