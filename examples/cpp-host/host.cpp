// A sample host of the sorvel module, built outside the project from the installed
// headers and class-library layer alone (CMakeLists.txt beside it, or pkg-config: see
// README.md). It loads the module, makes a store, writes two values, saves the store into
// FILE through the archive, loads FILE into a second store and reads the values back.
//
// A host gives the module's LoadApp an application object that answers OVID_REGISTRY
// with a registry; the module registers its store factory there under OVID_SORVELFAC,
// and the host reaches stores only through OVSorvelFac and OVSorvel.
//
// Usage: host FILE [MODULE]   (MODULE defaults to the one the build was told of)
//
// The same source builds for Linux and for Windows: only loading the module differs.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <cstring>
#include <map>

#include "sorvel/Version.h"
#include "sorvel/sorvel.h"

// The interfaces' slots and the image's bytes hold within one major version.
#if SORVEL_VERSION_MAJOR != 1
#error "this host is written for sorvel 1.x"
#endif

namespace {

// Keeps what the module registers; the host asks it for the factory.
class CRegistry final : public OVRegistry {
public:
    OVUnknown* QueryInterface(int32_t nId) override {
        return nId == OVID_REGISTRY ? this : nullptr;
    }
    int32_t AddRef() override { return 1; }
    int32_t Register(int32_t nId, OVUnknown* pObject) override {
        m_objects[nId] = pObject;
        return 1;
    }
    std::map<int32_t, OVUnknown*> m_objects;
};

// What LoadApp is given: the module finds the registry through it.
class CApp final : public OVUnknown {
public:
    explicit CApp(CRegistry& registry) : m_registry(registry) {}
    OVUnknown* QueryInterface(int32_t nId) override {
        return nId == OVID_REGISTRY ? &m_registry : nullptr;
    }
    int32_t AddRef() override { return 1; }
    CRegistry& m_registry;
};

int Fail(const char* pszWhy) {
    std::fprintf(stderr, "host: %s\n", pszWhy);
    return 1;
}

// The module as each system loads a library: its handle, or null.
void* OpenModule(const char* pszPath) {
#ifdef _WIN32
    return reinterpret_cast<void*>(LoadLibraryA(pszPath));
#else
    return dlopen(pszPath, RTLD_NOW | RTLD_LOCAL);
#endif
}

const char* LoadError() {
#ifdef _WIN32
    return "LoadLibrary failed";
#else
    return dlerror();
#endif
}

void* FindSymbol(void* hModule, const char* pszName) {
#ifdef _WIN32
    FARPROC pfn = GetProcAddress(reinterpret_cast<HMODULE>(hModule), pszName);
    void* pSymbol;
    std::memcpy(&pSymbol, &pfn, sizeof pSymbol);
    return pSymbol;
#else
    return dlsym(hModule, pszName);
#endif
}

void UnloadModule(void* hModule) {
#ifdef _WIN32
    FreeLibrary(reinterpret_cast<HMODULE>(hModule));
#else
    dlclose(hModule);
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SORVEL_HOST_MODULE
    const char* pszModule = argc > 2 ? argv[2] : SORVEL_HOST_MODULE;
#else
    const char* pszModule = argc > 2 ? argv[2] : nullptr;
#endif
    if (argc < 2 || pszModule == nullptr) return Fail("usage: host FILE [MODULE]");
    void* hModule = OpenModule(pszModule);
    if (hModule == nullptr) return Fail(LoadError());
    void* pSymbol = FindSymbol(hModule, SORVEL_LOADAPP_SYMBOL);
    if (pSymbol == nullptr) return Fail("the module has no LoadApp");
    SorvelLoadAppFunc pfnLoadApp;
    std::memcpy(&pfnLoadApp, &pSymbol, sizeof pfnLoadApp);
    CRegistry registry;
    CApp app(registry);
    if (pfnLoadApp(&app) != 1) return Fail("LoadApp failed");
    auto* pFactory = static_cast<OVSorvelFac*>(registry.m_objects[OVID_SORVELFAC]);
    if (pFactory == nullptr) return Fail("no factory was registered");

    OVSorvel* pStore = pFactory->CreateStore();
    pStore->CreateStream("greeting");
    pStore->WriteCounted("hello from a host");
    pStore->WriteDWordA(42);
    try {
        CFile file(argv[1], CFile::modeWrite | CFile::modeCreate);
        CArchive ar(&file, CArchive::store);
        pStore->Serialize(ar);
        ar.Close();
        file.Close();
    } catch (const std::exception& e) {
        return Fail(e.what());
    }

    OVSorvel* pLoaded = pFactory->CreateStore();
    try {
        CFile file(argv[1], CFile::modeRead);
        CArchive ar(&file, CArchive::load);
        if (pLoaded->Serialize(ar) != 1) return Fail("loading ran out of memory");
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    char achText[64] = {};
    uint32_t nValue = 0;
    if (pLoaded->SelectStream("greeting") != 1) return Fail("the loaded store lacks the stream");
    int32_t nLength = pLoaded->ReadCounted(achText);
    pLoaded->ReadDWordA(&nValue);
    pFactory->DestroyStore(pStore);
    pFactory->DestroyStore(pLoaded);
    UnloadModule(hModule);
    if (nLength != 17 || std::strcmp(achText, "hello from a host") != 0 || nValue != 42) {
        return Fail("the values read back differ");
    }
    std::printf("host: ok: %s %u\n", achText, nValue);
    return 0;
}
