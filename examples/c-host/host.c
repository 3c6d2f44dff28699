/* A sample host of the sorvel module written in C and built outside the project, from
 * the installed headers (sorvel/sorvel_c.h, sorvel/archive_c.h) and class-library layer
 * alone (CMakeLists.txt beside it, or pkg-config: see README.md). It loads the module, makes a
 * store, writes a counted text and a value, saves the store into FILE, loads FILE into a second
 * store and reads both back; lists the store's streams and their sizes, which no slot tells;
 * then it loads a cut copy of the image and expects the fault in words.
 *
 * Usage: host FILE [MODULE]   (MODULE defaults to the one the build was told of)
 * Prints "host: module PATH", "host: stream NAME, SIZE bytes" for each stream and
 * "host: ok: TEXT VALUE"; exit status 0 on success.
 *
 * The same source builds for Linux and for Windows: only loading the module differs. */
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <stdio.h>
#include <string.h>

#include "sorvel/Version.h"
#include "sorvel/archive_c.h"
#include "sorvel/sorvel_c.h"
#include "sorvel/storefile_c.h"

/* The interfaces' slots and the image's bytes hold within one major version. */
#if SORVEL_VERSION_MAJOR != 1
#error "this host is written for sorvel 1.x"
#endif

/* The host's registry keeps the one object it is given: the module's factory. */
typedef struct CRegistryC {
    OVRegistryC m_base;
    OVUnknownC* m_pFactory;
} CRegistryC;

static OVUnknownC* SORVEL_SLOTCALL RegistryQueryInterface(OVRegistryC* pThis, int32_t nId) {
    return nId == OVID_REGISTRY ? (OVUnknownC*)pThis : NULL;
}
static int32_t SORVEL_SLOTCALL RegistryAddRef(OVRegistryC* pThis) {
    (void)pThis;
    return 1;
}
static int32_t SORVEL_SLOTCALL RegistryRegister(OVRegistryC* pThis, int32_t nId,
                                                OVUnknownC* pObject) {
    if (nId == OVID_SORVELFAC) ((CRegistryC*)pThis)->m_pFactory = pObject;
    return 1;
}
static const OVRegistryCVtbl s_registryVtbl = {RegistryQueryInterface, RegistryAddRef,
                                               RegistryRegister};

/* The host's application object answers OVID_REGISTRY with the registry. */
typedef struct CAppC {
    OVUnknownC m_base;
    CRegistryC* m_pRegistry;
} CAppC;

static OVUnknownC* SORVEL_SLOTCALL AppQueryInterface(OVUnknownC* pThis, int32_t nId) {
    return nId == OVID_REGISTRY ? (OVUnknownC*)&((CAppC*)pThis)->m_pRegistry->m_base : NULL;
}
static int32_t SORVEL_SLOTCALL AppAddRef(OVUnknownC* pThis) {
    (void)pThis;
    return 1;
}
static const OVUnknownCVtbl s_appVtbl = {AppQueryInterface, AppAddRef};

static int Fail(const char* pszWhy, const char* pszDetail) {
    fprintf(stderr, "host: %s%s%s\n", pszWhy, pszDetail != NULL ? ": " : "",
            pszDetail != NULL ? pszDetail : "");
    return 1;
}

/* The module as each system loads a library: its handle, or NULL. */
static void* OpenModule(const char* pszPath) {
#ifdef _WIN32
    return (void*)LoadLibraryA(pszPath);
#else
    return dlopen(pszPath, RTLD_NOW | RTLD_LOCAL);
#endif
}

static const char* LoadError(void) {
#ifdef _WIN32
    return "LoadLibrary failed";
#else
    return dlerror();
#endif
}

static void* FindSymbol(void* hModule, const char* pszName) {
#ifdef _WIN32
    FARPROC pfn = GetProcAddress((HMODULE)hModule, pszName);
    void* pSymbol;
    memcpy(&pSymbol, &pfn, sizeof pSymbol);
    return pSymbol;
#else
    return dlsym(hModule, pszName);
#endif
}

static void UnloadModule(void* hModule) {
#ifdef _WIN32
    FreeLibrary((HMODULE)hModule);
#else
    dlclose(hModule);
#endif
}

/* Saves pStore into the store file at pszPath, or loads the file into it, under the
 * lock the sorvel program takes, so that the two never lose each other's updates. */
static int Archive(const char* pszPath, int32_t nMode, OVSorvelC* pStore) {
    SorvelStoreFile* pFile = NULL;
    int bSave = nMode == SORVEL_ARCHIVE_STORE;
    int bDone =
        SorvelStoreFileOpen(pszPath, bSave ? SORVEL_STORE_FILE_CREATE : SORVEL_STORE_FILE_READ,
                            SORVEL_STORE_FILE_DEFAULT_WAIT, &pFile) == SORVEL_OK &&
        (bSave ? SorvelStoreFileSave(pFile, pStore) : SorvelStoreFileLoad(pFile, pStore)) ==
            SORVEL_OK;
    if (!bDone) Fail("the store file failed", SorvelStoreFileGetMessage(pFile));
    SorvelStoreFileClose(pFile);
    return bDone;
}

/* Prints pStore's streams and their sizes from a listing (the image without the streams'
 * bytes), read with the class-library layer's record reader. */
static int List(OVSorvelC* pStore) {
    SorvelArchive* pListing = NULL;
    SorvelRecordReader* pReader = NULL;
    SorvelRecordInfo info;
    int32_t nResult = SorvelArchiveOpenListing(pStore, &pListing);
    if (nResult == SORVEL_OK) nResult = SorvelRecordReaderOpen(pListing, &pReader);
    while (nResult == SORVEL_OK && (nResult = SorvelRecordReaderNext(pReader, &info)) == SORVEL_OK)
        printf("host: stream %.*s, %u bytes\n", (int)info.nNameLength, info.pName,
               (unsigned)info.nSize);
    if (nResult != SORVEL_END_OF_RECORDS)
        Fail("the listing failed", SorvelArchiveGetMessage(pListing));
    SorvelRecordReaderFree(pReader);
    SorvelArchiveFree(pListing);
    return nResult == SORVEL_END_OF_RECORDS;
}

int main(int argc, char** argv) {
#ifdef SORVEL_HOST_MODULE
    const char* pszModule = argc > 2 ? argv[2] : SORVEL_HOST_MODULE;
#else
    const char* pszModule = argc > 2 ? argv[2] : NULL;
#endif
    void* hModule;
    void* pSymbol;
    SorvelLoadAppFuncC pfnLoadApp;
    CRegistryC registry = {{&s_registryVtbl}, NULL};
    CAppC app = {{&s_appVtbl}, NULL};
    OVSorvelFacC* pFactory;
    OVSorvelC* pStore;
    OVSorvelC* pLoaded;
    char achText[64] = {0};
    uint32_t nValue = 0;
    int32_t nLength;
    SorvelArchive* pCut = NULL;
    uint8_t abCut[20];
    FILE* pFile;

    if (argc < 2 || pszModule == NULL) return Fail("usage: host FILE [MODULE]", NULL);
    printf("host: module %s\n", pszModule);
    hModule = OpenModule(pszModule);
    if (hModule == NULL) return Fail("cannot load the module", LoadError());
    pSymbol = FindSymbol(hModule, SORVEL_LOADAPP_SYMBOL);
    if (pSymbol == NULL) return Fail("the module has no LoadApp", NULL);
    memcpy(&pfnLoadApp, &pSymbol, sizeof pfnLoadApp);
    app.m_pRegistry = &registry;
    if (pfnLoadApp(&app.m_base) != 1) return Fail("LoadApp failed", NULL);
    if (registry.m_pFactory == NULL) return Fail("no factory was registered", NULL);
    pFactory = (OVSorvelFacC*)registry.m_pFactory;

    pStore = pFactory->lpVtbl->CreateStore(pFactory);
    pLoaded = pFactory->lpVtbl->CreateStore(pFactory);
    if (pStore == NULL || pLoaded == NULL) return Fail("no store", NULL);
    pStore->lpVtbl->CreateStream(pStore, "greeting");
    pStore->lpVtbl->WriteCounted(pStore, "hello from a C host");
    pStore->lpVtbl->WriteDWordA(pStore, 42);
    if (!Archive(argv[1], SORVEL_ARCHIVE_STORE, pStore)) return 1;
    if (!List(pStore)) return 1;
    if (!Archive(argv[1], SORVEL_ARCHIVE_LOAD, pLoaded)) return 1;
    if (pLoaded->lpVtbl->SelectStream(pLoaded, "greeting") != 1)
        return Fail("the loaded store lacks the stream", NULL);
    nLength = pLoaded->lpVtbl->ReadCounted(pLoaded, achText);
    pLoaded->lpVtbl->ReadDWordA(pLoaded, &nValue);
    if (nLength != 19 || strcmp(achText, "hello from a C host") != 0 || nValue != 42)
        return Fail("the values read back differ", achText);

    /* The first bytes of the image alone: the load must fail and say where. */
    pFile = fopen(argv[1], "rb");
    if (pFile == NULL || fread(abCut, 1, sizeof abCut, pFile) != sizeof abCut)
        return Fail("cannot read back", argv[1]);
    fclose(pFile);
    if (SorvelArchiveOpenBytes(abCut, sizeof abCut, &pCut) != SORVEL_OK ||
        SorvelArchiveSerialize(pCut, pLoaded) != SORVEL_ERR_END_OF_DATA ||
        strstr(SorvelArchiveGetMessage(pCut), "stream 'greeting'") == NULL)
        return Fail("a cut image was not reported", SorvelArchiveGetMessage(pCut));
    SorvelArchiveFree(pCut);

    pFactory->lpVtbl->DestroyStore(pFactory, pStore);
    pFactory->lpVtbl->DestroyStore(pFactory, pLoaded);
    UnloadModule(hModule);
    printf("host: ok: %s %u\n", achText, (unsigned)nValue);
    return 0;
}
