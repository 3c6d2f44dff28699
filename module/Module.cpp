// The module's entry: LoadApp, and the steps that run when the loader maps and unmaps
// the module.
//
// Order, on purpose. At load, theFactory is constructed first and the module then
// records its attachment, so the factory exists before LoadApp can be called. At
// unload, the module first ends its attachment and then theFactory's destructor
// destroys every store still registered. Both orders live in one constructor and one
// destructor function of the loader's own, each step a statement of its own, because
// that keeps them on every path of unload: dlclose runs the destructor function, and
// so does process exit, after the exit handlers. A static object with a destructor
// would instead be destroyed by an exit handler, which at process exit runs before the
// loader's destructor functions and would reverse the order. So theFactory lives in raw
// static storage that only these two functions construct and destroy, and
// theExtensionModule is constant-initialised and needs no destruction.
//
// Priority 101, the first that programs may use, puts construction before and
// destruction after every other static object of the module.
#include <cstdint>
#include <new>
#include <type_traits>

#include "module/ExtensionModule.h"
#include "module/LifecycleProbe.h"
#include "module/SorvelFac.h"
#include "sorvel/sorvel.h"

// On Windows the .def file exports it (sorvel.def), by its plain name.
#ifdef _WIN32
#define SORVEL_MODULE_EXPORT
#else
#define SORVEL_MODULE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" SORVEL_MODULE_EXPORT int32_t LoadApp(OVUnknown* pApp);
static_assert(std::is_same_v<decltype(&LoadApp), SorvelLoadAppFunc>,
              "LoadApp has the type that hosts look it up with");

namespace {

alignas(CSorvelFac) unsigned char s_abFactoryStorage[sizeof(CSorvelFac)];
// The module's one factory: built by AttachModule, destroyed by DetachModule; null
// before, after, and when there was no memory to build it.
CSorvelFac* theFactory = nullptr;

CExtensionModule theExtensionModule;
static_assert(std::is_trivially_destructible_v<CExtensionModule>,
              "the attachment record must not need an exit handler");

__attribute__((constructor(101))) void AttachModule() {
    try {
        theFactory = new (s_abFactoryStorage) CSorvelFac;
    } catch (const std::bad_alloc&) {
        // No exception may leave the loader's call. The module stays loaded without a
        // factory, and LoadApp then registers nothing.
        theFactory = nullptr;
    }
    SORVEL_LIFECYCLE_REPORT("factory-constructed", theFactory, nullptr);
    theExtensionModule.Attach(&theExtensionModule);
    SORVEL_LIFECYCLE_REPORT("module-attached", theExtensionModule.GetBase(),
                            theExtensionModule.GetPath());
}

__attribute__((destructor(101))) void DetachModule() {
    SORVEL_LIFECYCLE_REPORT("module-detached", theExtensionModule.GetBase(),
                            theExtensionModule.GetPath());
    theExtensionModule.Detach();
    if (theFactory != nullptr) theFactory->~CSorvelFac();
    theFactory = nullptr;
}

}  // namespace

// LoadApp calls the host's objects, which need not be C++ objects at all: a host in C
// builds its tables by hand, with no type information for the sanitizer's check of
// dynamic types to read.
__attribute__((no_sanitize("vptr"))) int32_t LoadApp(OVUnknown* pApp) {
    if (pApp == nullptr || theFactory == nullptr) return -1;
    OVUnknown* pRegistry = pApp->QueryInterface(OVID_REGISTRY);
    if (pRegistry == nullptr) return -1;
    // The host answers OVID_REGISTRY with its OVRegistry, which derives from OVUnknown
    // alone, so the two pointers are the same object.
    static_cast<OVRegistry*>(pRegistry)->Register(OVID_SORVELFAC, theFactory);
    return 1;
}
