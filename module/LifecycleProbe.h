// CLifecycleProbe: the steps of the module's load and unload, made visible to a test.
//
// Only a build with SORVEL_LIFECYCLE_PROBE defined reports anything: each step calls
// the function named kFunctionName (a SorvelLifecycleProbeFunc) that the loading
// executable exports, when there is one. Every other build compiles the reports out,
// so the module that hosts load carries no trace of them.
//
// The steps, in the order of a load and an unload:
//     "factory-constructed"  pObject: the factory
//     "module-attached"      pObject: the module's base address, pszDetail: its path
//     "module-detached"      pObject: the module's base address, pszDetail: its path
//     "store-destroyed"      pObject: a store that the factory destroys at unload
//     "factory-destroyed"    pObject: the factory
#ifndef SORVEL_MODULE_LIFECYCLEPROBE_H
#define SORVEL_MODULE_LIFECYCLEPROBE_H

extern "C" {
typedef void (*SorvelLifecycleProbeFunc)(const char* pszEvent, const void* pObject,
                                         const char* pszDetail);
}

class CLifecycleProbe {
public:
    CLifecycleProbe() = delete;

    static constexpr const char* kFunctionName = "SorvelLifecycleProbe";

    // Hands one step to the executable's probe function; nothing when it has none.
    // The function is looked up anew each time: the probe keeps no state of its own,
    // so it works in every step of load and unload.
    static void Report(const char* pszEvent, const void* pObject, const char* pszDetail) noexcept;
};

#ifdef SORVEL_LIFECYCLE_PROBE
#define SORVEL_LIFECYCLE_REPORT(event, object, detail) \
    CLifecycleProbe::Report(event, object, detail)
#else
#define SORVEL_LIFECYCLE_REPORT(event, object, detail) static_cast<void>(0)
#endif

#endif  // SORVEL_MODULE_LIFECYCLEPROBE_H
