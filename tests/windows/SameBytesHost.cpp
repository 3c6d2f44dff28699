// A host built from this one source for Linux and for Windows, each against its side's
// installed SDK, by same-output.sh: what it prints and the files it saves must be the
// same on both sides, byte for byte.
//
// It loads the module, fills a store with streams whose bytes a text-mode file would
// change (0A, 0D 0A, 1A, 00, FF) and values of every width, saves it into a memory file
// and prints that image in hex, saves it to DIR/classlib.sv through the class-library
// layer's CFile and to DIR/hostlib.sv through the host library (storefile_c.h), loads
// each disk file back into a new store and prints its image again.
//
// Usage: same-bytes-host MODULE DIR
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "sorvel/Archive.h"
#include "sorvel/File.h"
#include "sorvel/MemFile.h"
#include "sorvel/sorvel.h"
#include "sorvel/storefile_c.h"

namespace {

// The module as each system loads a library.
void* OpenModule(const char* pszPath) {
#ifdef _WIN32
    return reinterpret_cast<void*>(::LoadLibraryA(pszPath));
#else
    return ::dlopen(pszPath, RTLD_NOW | RTLD_LOCAL);
#endif
}

SorvelLoadAppFunc FindLoadApp(void* hModule) {
#ifdef _WIN32
    FARPROC pfn = ::GetProcAddress(reinterpret_cast<HMODULE>(hModule), SORVEL_LOADAPP_SYMBOL);
#else
    void* pfn = ::dlsym(hModule, SORVEL_LOADAPP_SYMBOL);
#endif
    SorvelLoadAppFunc pfnLoadApp = nullptr;
    if (pfn != nullptr) std::memcpy(&pfnLoadApp, &pfn, sizeof pfnLoadApp);
    return pfnLoadApp;
}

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

class CApp final : public OVUnknown {
public:
    explicit CApp(CRegistry& registry) : m_registry(registry) {}
    OVUnknown* QueryInterface(int32_t nId) override {
        return nId == OVID_REGISTRY ? &m_registry : nullptr;
    }
    int32_t AddRef() override { return 1; }
    CRegistry& m_registry;
};

int Fail(const std::string& strWhy) {
    std::fprintf(stderr, "same-bytes-host: %s\n", strWhy.c_str());
    return 1;
}

// The store's image, saved into memory.
std::string Image(OVSorvel& store) {
    CMemFile file;
    CArchive ar(&file, CArchive::store);
    store.Serialize(ar);
    ar.Close();
    return std::string(reinterpret_cast<const char*>(file.GetData()),
                       static_cast<size_t>(file.GetLength()));
}

void PrintHex(const char* pszWhat, const std::string& strBytes) {
    std::printf("%s: %u bytes:", pszWhat, static_cast<unsigned>(strBytes.size()));
    for (unsigned char ch : strBytes) std::printf(" %02x", ch);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return Fail("usage: same-bytes-host MODULE DIR");
    const std::string strDir = argv[2];
    void* hModule = OpenModule(argv[1]);
    if (hModule == nullptr) return Fail(std::string("cannot load ") + argv[1]);
    SorvelLoadAppFunc pfnLoadApp = FindLoadApp(hModule);
    CRegistry registry;
    CApp app(registry);
    if (pfnLoadApp == nullptr || pfnLoadApp(&app) != 1) return Fail("LoadApp failed");
    auto* pFactory = static_cast<OVSorvelFac*>(registry.m_objects[OVID_SORVELFAC]);
    if (pFactory == nullptr) return Fail("no factory was registered");

    OVSorvel* pStore = pFactory->CreateStore();
    pStore->CreateStream("lines");
    pStore->WriteText(
        "one\ntwo\r\nthree\x1a"
        "four");
    pStore->CreateStream("values");
    pStore->WriteByte(0x0A)->WriteWord(0x0D0A)->WriteDWordA(0x1A1A0A0Du);
    pStore->WriteDWordB(-2)->WriteDWordC(0xFF00FF00u)->WriteQWord(0x0A0D1A00FF7F8081ull);
    const unsigned char abRaw[] = {0x00, 0x0A, 0x0D, 0x0A, 0x1A, 0xFF, 0x0A};
    pStore->WriteBytes(abRaw, sizeof abRaw);
    pStore->WriteCounted("counted\n");
    pStore->SetStreamVersion(3);
    pStore->CreateStream("empty");
    const std::string strImage = Image(*pStore);
    PrintHex("memory", strImage);

    const std::string strClasslib = strDir + "/classlib.sv";
    const std::string strHostlib = strDir + "/hostlib.sv";
    int nResult = 0;
    try {
        CFile file(strClasslib.c_str(), CFile::modeWrite | CFile::modeCreate);
        CArchive ar(&file, CArchive::store);
        pStore->Serialize(ar);
        ar.Close();
        file.Close();
    } catch (const std::exception& e) {
        nResult = Fail(e.what());
    }
    SorvelStoreFile* pFile = nullptr;
    if (SorvelStoreFileOpen(strHostlib.c_str(), SORVEL_STORE_FILE_CREATE, 0, &pFile) != SORVEL_OK ||
        SorvelStoreFileSave(pFile, reinterpret_cast<OVSorvelC*>(pStore)) != SORVEL_OK)
        nResult = Fail(SorvelStoreFileGetMessage(pFile));
    SorvelStoreFileClose(pFile);

    for (const std::string& strPath : {strClasslib, strHostlib}) {
        OVSorvel* pLoaded = pFactory->CreateStore();
        const bool bHostlib = strPath == strHostlib;
        try {
            if (bHostlib) {
                pFile = nullptr;
                if (SorvelStoreFileOpen(strPath.c_str(), SORVEL_STORE_FILE_READ, 0, &pFile) !=
                        SORVEL_OK ||
                    SorvelStoreFileLoad(pFile, reinterpret_cast<OVSorvelC*>(pLoaded)) != SORVEL_OK)
                    nResult = Fail(SorvelStoreFileGetMessage(pFile));
                SorvelStoreFileClose(pFile);
            } else {
                CFile file(strPath.c_str(), CFile::modeRead);
                CArchive ar(&file, CArchive::load);
                if (pLoaded->Serialize(ar) != 1) nResult = Fail("loading ran out of memory");
            }
        } catch (const std::exception& e) {
            nResult = Fail(e.what());
        }
        std::string strLoaded = Image(*pLoaded);
        PrintHex(bHostlib ? "loaded from hostlib.sv" : "loaded from classlib.sv", strLoaded);
        if (strLoaded != strImage) nResult = Fail(strPath + " does not load back as saved");
        pFactory->DestroyStore(pLoaded);
    }
    pFactory->DestroyStore(pStore);
    return nResult;
}
