/* A host written in C, against sorvel_c.h and archive_c.h alone.
 *
 * It loads the built module, registers through LoadApp with an application object and
 * a registry of its own, and drives every slot of OVSorvelFacC and OVSorvelC through
 * the C tables, checking each slot's effect and the exact bytes it writes and reads.
 * Then it saves and loads stores through the layer's C archives, in memory and on
 * disk, and checks that every fault comes back as a code and words.
 *
 * Each case gets the module freshly loaded, and leaves it to the unload to destroy the
 * stores it did not give back. Usage: sorvel_c_host [CASE]; every case without one.
 * The exit status is 0 when every check held. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "sorvel/archive_c.h"
#include "sorvel/sorvel_c.h"
#include "tests/c/Check.h"
#include "tests/c/ModuleHost.h"
#include "tests/support/PlatformC.h"

/* The scratch folder of the disk cases, made by main. */
static char s_szScratch[256];

/* ---- helpers ---- */

static OVSorvelC* NewStore(CModuleHost* pHost) {
    OVSorvelC* pStore = pHost->m_pFactory->lpVtbl->CreateStore(pHost->m_pFactory);
    CHECK(pStore != NULL);
    return pStore;
}

/* A new store whose current stream "s" holds nCount bytes from its first byte on, with
 * the cursor back at 0. */
static OVSorvelC* StoreHolding(CModuleHost* pHost, const void* pBytes, uint32_t nCount) {
    OVSorvelC* pStore = NewStore(pHost);
    CHECK_INT(pStore->lpVtbl->CreateStream(pStore, "s"), 0);
    CHECK_INT(pStore->lpVtbl->WriteBytes(pStore, pBytes, nCount), nCount);
    CHECK_INT(pStore->lpVtbl->SelectStream(pStore, "s"), 1);
    return pStore;
}

/* The first nCount bytes of the named stream, read from its start. */
static void StreamBytes(OVSorvelC* pStore, const char* pszName, uint8_t* pDest, uint32_t nCount) {
    memset(pDest, 0xEE, nCount);
    CHECK_INT(pStore->lpVtbl->SelectStream(pStore, pszName), 1);
    CHECK_INT(pStore->lpVtbl->ReadBytes(pStore, pDest, nCount), nCount);
}

/* The byte at the current stream's cursor: tells how far a slot moved it. */
static uint8_t NextByte(OVSorvelC* pStore) {
    uint8_t n = 0xEE;
    pStore->lpVtbl->ReadByte(pStore, &n);
    return n;
}

static void JoinPath(char* pszPath, size_t nSize, const char* pszName) {
    snprintf(pszPath, nSize, "%s/%s", s_szScratch, pszName);
}

static void WriteFile(const char* pszPath, const void* pBytes, size_t nCount) {
    FILE* pFile = fopen(pszPath, "wb");
    CHECK(pFile != NULL);
    if (pFile == NULL) return;
    CHECK_INT(fwrite(pBytes, 1, nCount, pFile), nCount);
    fclose(pFile);
}

/* The store image of one stream "s", version 2, 64 bytes holding "AB": the bytes that
 * every save of that store must give. */
static const uint8_t kOneStreamImage[14 + 64] = {
    0x01, 0x00, 0x00, 0x00, /* count 1 */
    0x01, 's',              /* name: length 1, "s" */
    0x02, 0x00, 0x00, 0x00, /* version 2 */
    0x40, 0x00, 0x00, 0x00, /* size 64 */
    'A',  'B'};             /* the 64 bytes: "AB", then cleared space */

static OVSorvelC* OneStreamStore(CModuleHost* pHost) {
    OVSorvelC* pStore = NewStore(pHost);
    CHECK_INT(pStore->lpVtbl->CreateStream(pStore, "s"), 0);
    CHECK_INT(pStore->lpVtbl->SetStreamVersion(pStore, 2), 1);
    CHECK_INT(pStore->lpVtbl->WriteBytes(pStore, "AB", 2), 2);
    return pStore;
}

/* Checks that pStore holds stream "s" as OneStreamStore made it. */
static void CheckOneStream(OVSorvelC* pStore) {
    uint8_t ab[64];
    static const uint8_t kCleared[62] = {0};
    StreamBytes(pStore, "s", ab, sizeof ab);
    CHECK_BYTES(ab, "AB", 2);
    CHECK_BYTES(ab + 2, kCleared, sizeof kCleared);
    CHECK_INT(pStore->lpVtbl->GetStreamVersion(pStore), 2);
}

/* ---- LoadApp and the factory ---- */

static void TestLoadAppRegistersTheFactoryWithTheHost(CModuleHost* pHost) {
    CHostAppC appWithout;
    OVUnknownC* pFactory;
    HostAppInit(&appWithout, NULL);
    CHECK_INT(pHost->m_pfnLoadApp(NULL), -1);
    CHECK_INT(pHost->m_pfnLoadApp(&appWithout.m_base), -1);
    CHECK_INT(appWithout.m_nRegistryQueries, 1);

    CHECK_INT(pHost->m_pfnLoadApp(&pHost->m_app.m_base), 1);
    CHECK_INT(pHost->m_registry.m_nCalls, 1);
    CHECK_INT(pHost->m_registry.m_anIds[0], OVID_SORVELFAC);
    pFactory = pHost->m_registry.m_apObjects[0];
    CHECK(pFactory != NULL);
    /* A second call registers the same factory again. */
    CHECK_INT(pHost->m_pfnLoadApp(&pHost->m_app.m_base), 1);
    CHECK_INT(pHost->m_registry.m_nCalls, 2);
    CHECK_INT(pHost->m_registry.m_anIds[1], OVID_SORVELFAC);
    CHECK_PTR(pHost->m_registry.m_apObjects[1], pFactory);
    CHECK_INT(pHost->m_app.m_nRegistryQueries, 2);
    CHECK_INT(pHost->m_app.m_nOtherQueries, 0);
    CHECK_INT(pHost->m_app.m_nAddRefs, 0);
}

static void TestEveryFactorySlot(CModuleHost* pHost) {
    OVSorvelFacC* pFac = pHost->m_pFactory;
    OVSorvelC* pFirst;
    OVSorvelC* pSecond;
    /* Slot 0. */
    CHECK_PTR(pFac->lpVtbl->QueryInterface(pFac, OVID_SORVELFAC), pFac);
    CHECK_PTR(pFac->lpVtbl->QueryInterface(pFac, OVID_SORVEL), NULL);
    CHECK_PTR(pFac->lpVtbl->QueryInterface(pFac, OVID_REGISTRY), NULL);
    CHECK_PTR(pFac->lpVtbl->QueryInterface(pFac, 0), NULL);
    /* Slot 1. */
    CHECK_INT(pFac->lpVtbl->AddRef(pFac), 1);
    CHECK_INT(pFac->lpVtbl->AddRef(pFac), 1);
    /* Slot 2: a new, empty store each time. */
    pFirst = pFac->lpVtbl->CreateStore(pFac);
    pSecond = pFac->lpVtbl->CreateStore(pFac);
    CHECK(pFirst != NULL && pSecond != NULL && pFirst != pSecond);
    if (pFirst == NULL || pSecond == NULL) return;
    CHECK_PTR(pFirst->lpVtbl->QueryInterface(pFirst, OVID_SORVEL), pFirst);
    CHECK_INT(pFirst->lpVtbl->IsModified(pFirst), 0);
    CHECK_INT(pFirst->lpVtbl->SelectStream(pFirst, "s"), 0);
    /* Slot 3: found once, then no more; null matches the emptied entry. */
    CHECK_INT(pFac->lpVtbl->DestroyStore(pFac, NULL), 0);
    CHECK_INT(pFac->lpVtbl->DestroyStore(pFac, pFirst), 1);
    CHECK_INT(pFac->lpVtbl->DestroyStore(pFac, pFirst), 0);
    CHECK_INT(pFac->lpVtbl->DestroyStore(pFac, NULL), 1);
    CHECK_INT(pSecond->lpVtbl->CreateStream(pSecond, "s"), 0); /* the other store lives on */
    CHECK_INT(pFac->lpVtbl->DestroyStore(pFac, pSecond), 1);
    /* Left alive for the unload to destroy. */
    CHECK(NewStore(pHost) != NULL);
}

/* ---- the store's slots ---- */

static void TestIdentityAndStreamSlots(CModuleHost* pHost) {
    OVSorvelC* p = NewStore(pHost);
    if (p == NULL) return;
    /* Slots 0 and 1. */
    CHECK_PTR(p->lpVtbl->QueryInterface(p, OVID_SORVEL), p);
    CHECK_PTR(p->lpVtbl->QueryInterface(p, OVID_SORVELFAC), NULL);
    CHECK_PTR(p->lpVtbl->QueryInterface(p, OVID_REGISTRY), NULL);
    CHECK_PTR(p->lpVtbl->QueryInterface(p, 0), NULL);
    CHECK_INT(p->lpVtbl->AddRef(p), 1);
    CHECK_INT(p->lpVtbl->AddRef(p), 1);
    /* A new store: nothing current, nothing modified. */
    CHECK_INT(p->lpVtbl->IsModified(p), 0);
    CHECK_INT(p->lpVtbl->GetStreamVersion(p), -1);
    CHECK_INT(p->lpVtbl->SetStreamVersion(p, 5), -1);
    CHECK_INT(p->lpVtbl->SelectStream(p, "a"), 0);
    CHECK_INT(p->lpVtbl->IsModified(p), 0);
    /* Slots 3, 7, 8 and 33. */
    CHECK_INT(p->lpVtbl->CreateStream(p, "a"), 0);
    CHECK_INT(p->lpVtbl->IsModified(p), 1);
    CHECK_INT(p->lpVtbl->GetStreamVersion(p), 1);
    CHECK_INT(p->lpVtbl->SetStreamVersion(p, 5), 1);
    CHECK_INT(p->lpVtbl->SetStreamVersion(p, 5), 5);
    CHECK_INT(p->lpVtbl->SetStreamVersion(p, 4), -1);
    CHECK_INT(p->lpVtbl->GetStreamVersion(p), 5);
    CHECK_INT(p->lpVtbl->SetStreamVersion(p, -7), -1);
    /* Slot 6. */
    CHECK_INT(p->lpVtbl->Reserved(p, 0xFFFFFFFFu), 0);
    CHECK_INT(p->lpVtbl->GetStreamVersion(p), 5);
    /* Slots 2 and 4: removing another stream leaves "a" current. */
    CHECK_INT(p->lpVtbl->CreateStream(p, "b"), 0);
    CHECK_INT(p->lpVtbl->GetStreamVersion(p), 1);
    CHECK_INT(p->lpVtbl->SelectStream(p, "a"), 1);
    CHECK_INT(p->lpVtbl->RemoveStream(p, "b"), 0);
    CHECK_INT(p->lpVtbl->RemoveStream(p, "b"), -1);
    CHECK_INT(p->lpVtbl->GetStreamVersion(p), 5);
    CHECK_INT(p->lpVtbl->SelectStream(p, "b"), 0);
    CHECK_INT(p->lpVtbl->GetStreamVersion(p), -1);
    /* Slot 5. */
    CHECK_INT(p->lpVtbl->CreateStream(p, "c"), 0);
    CHECK_INT(p->lpVtbl->RemoveAllStreams(p), 0);
    CHECK_INT(p->lpVtbl->GetStreamVersion(p), -1);
    CHECK_INT(p->lpVtbl->SelectStream(p, "a"), 0);
    CHECK_INT(p->lpVtbl->SelectStream(p, "c"), 0);
}

/* Write slots 22 to 29: each case writes one value on a new stream. */
typedef OVSorvelC* (*WriteSlotFn)(OVSorvelC* pStore);

static OVSorvelC* WriteString(OVSorvelC* p) {
    return p->lpVtbl->WriteString(p, "hi");
}
static OVSorvelC* WriteNullString(OVSorvelC* p) {
    return p->lpVtbl->WriteString(p, NULL);
}
static OVSorvelC* WriteText(OVSorvelC* p) {
    return p->lpVtbl->WriteText(p, "ok");
}
static OVSorvelC* WriteQWord(OVSorvelC* p) {
    return p->lpVtbl->WriteQWord(p, 0x0102030405060708ull);
}
static OVSorvelC* WriteDWordA(OVSorvelC* p) {
    return p->lpVtbl->WriteDWordA(p, 0xA1B2C3D4u);
}
static OVSorvelC* WriteDWordB(OVSorvelC* p) {
    return p->lpVtbl->WriteDWordB(p, -2);
}
static OVSorvelC* WriteDWordC(OVSorvelC* p) {
    return p->lpVtbl->WriteDWordC(p, 0x01020304u);
}
static OVSorvelC* WriteWord(OVSorvelC* p) {
    return p->lpVtbl->WriteWord(p, 0xBEEF);
}
static OVSorvelC* WriteByte(OVSorvelC* p) {
    return p->lpVtbl->WriteByte(p, 0x80);
}

static const struct WriteCase {
    const char* pszSlot;
    WriteSlotFn pfnWrite;
    uint8_t abImage[8]; /* the value's bytes in the stream */
    uint32_t nImage;
} kWriteCases[] = {
    {"WriteString", WriteString, {'h', 'i', 0}, 3},
    {"WriteString of null: the empty text", WriteNullString, {0}, 1},
    {"WriteText", WriteText, {'o', 'k', 0}, 3},
    {"WriteQWord", WriteQWord, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}, 8},
    {"WriteDWordA", WriteDWordA, {0xD4, 0xC3, 0xB2, 0xA1}, 4},
    {"WriteDWordB", WriteDWordB, {0xFE, 0xFF, 0xFF, 0xFF}, 4},
    {"WriteDWordC", WriteDWordC, {0x04, 0x03, 0x02, 0x01}, 4},
    {"WriteWord", WriteWord, {0xEF, 0xBE}, 2},
    {"WriteByte", WriteByte, {0x80}, 1},
};

static void TestEveryWriteSlotWritesItsImage(CModuleHost* pHost) {
    size_t i;
    for (i = 0; i < sizeof kWriteCases / sizeof kWriteCases[0]; ++i) {
        const struct WriteCase* pCase = &kWriteCases[i];
        uint8_t abExpected[12] = {0};
        uint8_t abStream[12];
        const uint8_t nMarker = 0xAB;
        OVSorvelC* p = NewStore(pHost);
        if (p == NULL) return;
        CheckBeginPart(pCase->pszSlot);
        /* Without a current stream: nothing, and the store is returned. */
        CHECK_PTR(pCase->pfnWrite(p), p);
        CHECK_INT(p->lpVtbl->IsModified(p), 0);
        CHECK_INT(p->lpVtbl->CreateStream(p, "w"), 0);
        CHECK_PTR(pCase->pfnWrite(p), p);
        /* The marker lands right after the value: the cursor moved by its width. */
        CHECK_INT(p->lpVtbl->WriteBytes(p, &nMarker, 1), 1);
        memcpy(abExpected, pCase->abImage, pCase->nImage);
        abExpected[pCase->nImage] = nMarker;
        StreamBytes(p, "w", abStream, sizeof abStream);
        CHECK_BYTES(abStream, abExpected, sizeof abExpected);
    }
}

/* Read slots 13 to 18: each case reads one value from kPattern after nSkip bytes. */
static const uint8_t kPattern[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                     0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 0x80};

typedef OVSorvelC* (*ReadSlotFn)(OVSorvelC* pStore, int64_t* pnValue);

/* Each starts from a destination with every bit set, so an untouched one shows. */
static OVSorvelC* ReadQWord(OVSorvelC* p, int64_t* pn) {
    uint64_t n = UINT64_MAX;
    OVSorvelC* pResult = p->lpVtbl->ReadQWord(p, &n);
    *pn = (int64_t)n;
    return pResult;
}
static OVSorvelC* ReadDWordA(OVSorvelC* p, int64_t* pn) {
    uint32_t n = UINT32_MAX;
    OVSorvelC* pResult = p->lpVtbl->ReadDWordA(p, &n);
    *pn = n;
    return pResult;
}
static OVSorvelC* ReadDWordB(OVSorvelC* p, int64_t* pn) {
    int32_t n = -1;
    OVSorvelC* pResult = p->lpVtbl->ReadDWordB(p, &n);
    *pn = n;
    return pResult;
}
static OVSorvelC* ReadDWordC(OVSorvelC* p, int64_t* pn) {
    uint32_t n = UINT32_MAX;
    OVSorvelC* pResult = p->lpVtbl->ReadDWordC(p, &n);
    *pn = n;
    return pResult;
}
static OVSorvelC* ReadWord(OVSorvelC* p, int64_t* pn) {
    uint16_t n = UINT16_MAX;
    OVSorvelC* pResult = p->lpVtbl->ReadWord(p, &n);
    *pn = n;
    return pResult;
}
static OVSorvelC* ReadByte(OVSorvelC* p, int64_t* pn) {
    uint8_t n = UINT8_MAX;
    OVSorvelC* pResult = p->lpVtbl->ReadByte(p, &n);
    *pn = n;
    return pResult;
}

static const struct ReadCase {
    const char* pszSlot;
    ReadSlotFn pfnRead;
    uint32_t nSkip;     /* bytes of kPattern passed over first */
    uint32_t nWidth;    /* bytes the read takes */
    int64_t nExpected;  /* the value read */
    int64_t nUntouched; /* the destination when there is no current stream */
} kReadCases[] = {
    {"ReadQWord", ReadQWord, 0, 8, 0x0807060504030201ll, -1},
    {"ReadDWordA", ReadDWordA, 8, 4, 0xFCFBFAF9ll, UINT32_MAX},
    {"ReadDWordB", ReadDWordB, 8, 4, -50595079 /* 0xFCFBFAF9 */, -1},
    {"ReadDWordC", ReadDWordC, 4, 4, 0x08070605ll, UINT32_MAX},
    {"ReadWord", ReadWord, 14, 2, 0x80FF, UINT16_MAX},
    {"ReadByte", ReadByte, 7, 1, 0x08, UINT8_MAX},
};

static void TestEveryReadSlotReadsItsWidth(CModuleHost* pHost) {
    size_t i;
    for (i = 0; i < sizeof kReadCases / sizeof kReadCases[0]; ++i) {
        const struct ReadCase* pCase = &kReadCases[i];
        uint8_t abSkipped[16];
        int64_t nValue = 0;
        OVSorvelC* p = StoreHolding(pHost, kPattern, sizeof kPattern);
        if (p == NULL) return;
        CheckBeginPart(pCase->pszSlot);
        CHECK_INT(p->lpVtbl->ReadBytes(p, abSkipped, pCase->nSkip), pCase->nSkip);
        CHECK_PTR(pCase->pfnRead(p, &nValue), p);
        CHECK_INT(nValue, pCase->nExpected);
        CHECK_INT(NextByte(p), pCase->nSkip + pCase->nWidth < sizeof kPattern
                                   ? kPattern[pCase->nSkip + pCase->nWidth]
                                   : 0);
        CHECK_INT(p->lpVtbl->SelectStream(p, "missing"), 0);
        CHECK_PTR(pCase->pfnRead(p, &nValue), p);
        CHECK_INT(nValue, pCase->nUntouched);
        CHECK_INT(p->lpVtbl->IsModified(p), 1); /* as StoreHolding left it */
    }
}

static void TestTextAndRunSlots(CModuleHost* pHost) {
    static const char kLong[] = "a text longer than the fifteen characters kept inline";
    char achText[80];
    uint8_t ab[8];
    CString* pString = SorvelStringCreate();
    OVSorvelC* p = NewStore(pHost);
    CHECK(pString != NULL);
    if (p == NULL || pString == NULL) return;

    /* Without a current stream: 0 from the counting slots, nothing touched. */
    memset(achText, 'x', sizeof achText);
    CHECK_INT(p->lpVtbl->WriteBytes(p, "ab", 2), 0);
    CHECK_INT(p->lpVtbl->ReadBytes(p, achText, 2), 0);
    CHECK_INT(p->lpVtbl->WriteCounted(p, "abc"), 0);
    CHECK_INT(p->lpVtbl->ReadCounted(p, achText), 0);
    CHECK_PTR(p->lpVtbl->ReadText(p, achText), p);
    CHECK_PTR(p->lpVtbl->ReadString(p, pString), p);
    CHECK_INT(achText[0], 'x');
    CHECK_INT(SorvelStringGetLength(pString), 0);
    CHECK_INT(p->lpVtbl->IsModified(p), 0);

    /* Slots 31, 23, 22 and 30, then 20, 12, 11 and 19 read them back in order. */
    CHECK_INT(p->lpVtbl->CreateStream(p, "t"), 0);
    CHECK_INT(p->lpVtbl->WriteCounted(p, "abc"), 3);
    CHECK_PTR(p->lpVtbl->WriteText(p, "hello"), p);
    CHECK_PTR(p->lpVtbl->WriteString(p, kLong), p);
    CHECK_INT(p->lpVtbl->WriteBytes(p, "\x01\x02\x03", 3), 3);
    CHECK_INT(p->lpVtbl->WriteBytes(p, NULL, 0), 0); /* no bytes: null is taken */
    CHECK_INT(p->lpVtbl->WriteCounted(p, ""), 0);

    CHECK_INT(p->lpVtbl->SelectStream(p, "t"), 1);
    memset(achText, 'x', sizeof achText);
    CHECK_INT(p->lpVtbl->ReadCounted(p, achText), 3);
    CHECK_BYTES(achText, "abc", 4);
    CHECK_PTR(p->lpVtbl->ReadText(p, achText), p);
    CHECK_TEXT(achText, "hello");
    CHECK_PTR(p->lpVtbl->ReadString(p, pString), p);
    CHECK_TEXT(SorvelStringGetText(pString), kLong);
    CHECK_INT(SorvelStringGetLength(pString), sizeof kLong - 1);
    CHECK_INT(p->lpVtbl->ReadBytes(p, ab, 3), 3);
    CHECK_BYTES(ab, "\x01\x02\x03", 3);
    CHECK_INT(p->lpVtbl->ReadBytes(p, NULL, 0), 0);
    /* An empty counted text: a length of 0 and a lone 0 byte in the buffer. */
    memset(achText, 'x', sizeof achText);
    CHECK_INT(p->lpVtbl->ReadCounted(p, achText), 0);
    CHECK_INT(achText[0], 0);
    CHECK_INT(achText[1], 'x');

    /* The exact bytes: 3 "abc" | "hello" 0 | the long text 0 | 01 02 03 | 0. */
    StreamBytes(p, "t", ab, 8);
    CHECK_BYTES(ab, "\x03\0\0\0abch", 8);
    SorvelStringFree(pString);
    SorvelStringFree(NULL);
}

static void TestSerializeSlotThroughTheLayersArchive(CModuleHost* pHost) {
    OVSorvelC* pSaved = OneStreamStore(pHost);
    OVSorvelC* pLoaded = NewStore(pHost);
    SorvelArchive* pArchive = NULL;
    const uint8_t* pBytes;
    uint64_t nLength = 0;
    CArchive* pLayerArchive;
    if (pSaved == NULL || pLoaded == NULL) return;

    /* Slot 9 called from C, on archives that cannot fail here. */
    CHECK_INT(SorvelArchiveOpenMemory(&pArchive), SORVEL_OK);
    pLayerArchive = SorvelArchiveGetArchive(pArchive);
    CHECK(pLayerArchive != NULL);
    if (pLayerArchive == NULL) return;
    CHECK_INT(pSaved->lpVtbl->Serialize(pSaved, pLayerArchive), 1);
    CHECK_INT(pSaved->lpVtbl->IsModified(pSaved), 0);
    CHECK_INT(pSaved->lpVtbl->GetStreamVersion(pSaved), 2); /* still current */
    CHECK_INT(SorvelArchiveClose(pArchive), SORVEL_OK);
    pBytes = SorvelArchiveGetBytes(pArchive, &nLength);
    CHECK_INT(nLength, sizeof kOneStreamImage);
    CHECK_BYTES(pBytes, kOneStreamImage, sizeof kOneStreamImage);
    SorvelArchiveFree(pArchive);

    CHECK_INT(SorvelArchiveOpenBytes(kOneStreamImage, sizeof kOneStreamImage, &pArchive),
              SORVEL_OK);
    pLayerArchive = SorvelArchiveGetArchive(pArchive);
    CHECK(pLayerArchive != NULL);
    if (pLayerArchive != NULL) {
        CHECK_INT(pLoaded->lpVtbl->CreateStream(pLoaded, "other"), 0);
        CHECK_INT(pLoaded->lpVtbl->Serialize(pLoaded, pLayerArchive), 1);
        CHECK_INT(pLoaded->lpVtbl->IsModified(pLoaded), 0);
        CHECK_INT(pLoaded->lpVtbl->GetStreamVersion(pLoaded), -1); /* none current */
        CheckOneStream(pLoaded);
        CHECK_INT(pLoaded->lpVtbl->SelectStream(pLoaded, "other"), 1); /* merged into */
    }
    SorvelArchiveFree(pArchive);
}

/* Three stores for the transfers: the sender has "a" (version 2, "AA") and "b"
 * (version 1, "B"). */
static OVSorvelC* Sender(CModuleHost* pHost) {
    OVSorvelC* p = NewStore(pHost);
    if (p == NULL) return NULL;
    p->lpVtbl->CreateStream(p, "a");
    p->lpVtbl->SetStreamVersion(p, 2);
    p->lpVtbl->WriteBytes(p, "AA", 2);
    p->lpVtbl->CreateStream(p, "b");
    p->lpVtbl->WriteBytes(p, "B", 1);
    return p;
}

static void CheckStream(OVSorvelC* p, const char* pszName, int32_t nVersion, const char* pszBytes) {
    uint8_t ab[4];
    StreamBytes(p, pszName, ab, 2);
    CHECK_BYTES(ab, pszBytes, 2);
    CHECK_INT(p->lpVtbl->GetStreamVersion(p), nVersion);
}

static void TestTransferSlotsKeepTheVersionRule(CModuleHost* pHost) {
    OVSorvelC* pSender = Sender(pHost);
    OVSorvelC* pNewer = NewStore(pHost);
    OVSorvelC* pEmpty = NewStore(pHost);
    OVSorvelC* pOther = NewStore(pHost);
    if (pSender == NULL || pNewer == NULL || pEmpty == NULL || pOther == NULL) return;
    pNewer->lpVtbl->CreateStream(pNewer, "a");
    pNewer->lpVtbl->SetStreamVersion(pNewer, 3);
    pNewer->lpVtbl->WriteBytes(pNewer, "ZZ", 2);
    pOther->lpVtbl->CreateStream(pOther, "x");

    /* Slot 10: "a" stays the receiver's (3 > 2), "b" is created and carried. */
    CHECK_PTR(pSender->lpVtbl->CopyTo(pSender, pNewer), pSender);
    CheckStream(pNewer, "a", 3, "ZZ");
    CheckStream(pNewer, "b", 1, "B\0");
    /* Slot 21: into an empty store, everything arrives. */
    CHECK_PTR(pEmpty->lpVtbl->MergeFrom(pEmpty, pSender), pEmpty);
    CHECK_INT(pEmpty->lpVtbl->IsModified(pEmpty), 1);
    CheckStream(pEmpty, "a", 2, "AA");
    CheckStream(pEmpty, "b", 1, "B\0");
    /* A raised sender version wins over the receiver's. */
    CHECK_INT(pSender->lpVtbl->SelectStream(pSender, "a"), 1);
    CHECK_INT(pSender->lpVtbl->SetStreamVersion(pSender, 5), 2);
    CHECK_PTR(pNewer->lpVtbl->MergeFrom(pNewer, pSender), pNewer);
    CheckStream(pNewer, "a", 5, "AA");
    /* Slot 32: the receiver's own streams go. */
    CHECK_PTR(pOther->lpVtbl->Assign(pOther, pSender), pOther);
    CHECK_INT(pOther->lpVtbl->SelectStream(pOther, "x"), 0);
    CheckStream(pOther, "a", 5, "AA");
    CheckStream(pOther, "b", 1, "B\0");
    CHECK_PTR(pOther->lpVtbl->Assign(pOther, pOther), pOther);
    CheckStream(pOther, "a", 5, "AA");
    /* The sender is unchanged by all of it. */
    CheckStream(pSender, "a", 5, "AA");
    CheckStream(pSender, "b", 1, "B\0");
}

/* ---- the layer's C archives ---- */

static void TestSavingAndLoadingThroughMemory(CModuleHost* pHost) {
    OVSorvelC* pSaved = OneStreamStore(pHost);
    OVSorvelC* pLoaded = NewStore(pHost);
    SorvelArchive* pArchive = NULL;
    const uint8_t* pBytes;
    uint64_t nLength = 0;
    if (pSaved == NULL || pLoaded == NULL) return;

    CHECK_INT(SorvelArchiveOpenMemory(&pArchive), SORVEL_OK);
    CHECK_INT(SorvelArchiveSerialize(pArchive, pSaved), SORVEL_OK);
    CHECK_INT(SorvelArchiveGetError(pArchive), SORVEL_OK);
    CHECK_TEXT(SorvelArchiveGetMessage(pArchive), "");
    CHECK_INT(pSaved->lpVtbl->IsModified(pSaved), 0);
    /* The bytes are there once the archive is closed. */
    CHECK_PTR(SorvelArchiveGetBytes(pArchive, &nLength), NULL);
    CHECK_INT(SorvelArchiveGetError(pArchive), SORVEL_ERR_MISUSE);
    CHECK_INT(SorvelArchiveClose(pArchive), SORVEL_OK);
    CHECK_INT(SorvelArchiveClose(pArchive), SORVEL_OK);
    pBytes = SorvelArchiveGetBytes(pArchive, &nLength);
    CHECK_INT(nLength, sizeof kOneStreamImage);
    CHECK_BYTES(pBytes, kOneStreamImage, sizeof kOneStreamImage);
    /* Nothing is serialized into a closed archive. */
    CHECK_INT(SorvelArchiveSerialize(pArchive, pSaved), SORVEL_ERR_MODE);
    CHECK_CONTAINS(SorvelArchiveGetMessage(pArchive), "after Close()");

    {
        SorvelArchive* pLoading = NULL;
        CHECK_INT(SorvelArchiveOpenBytes(pBytes, nLength, &pLoading), SORVEL_OK);
        SorvelArchiveFree(pArchive); /* the loading archive holds its own copy */
        CHECK_INT(SorvelArchiveSerialize(pLoading, pLoaded), SORVEL_OK);
        CheckOneStream(pLoaded);
        CHECK_INT(pLoaded->lpVtbl->IsModified(pLoaded), 0);
        /* A loading archive has no bytes to give, and stores nothing. */
        CHECK_PTR(SorvelArchiveGetBytes(pLoading, &nLength), NULL);
        CHECK_INT(nLength, 0);
        CHECK_INT(SorvelArchiveGetError(pLoading), SORVEL_ERR_MISUSE);
        /* Its data is used up: a second load finds no count. */
        CHECK_INT(SorvelArchiveSerialize(pLoading, pLoaded), SORVEL_ERR_END_OF_DATA);
        CHECK_TEXT(SorvelArchiveGetMessage(pLoading),
                   "the data ends inside the stream count (at byte 78)");
        SorvelArchiveFree(pLoading);
    }
}

static void TestSavingAndLoadingThroughAFile(CModuleHost* pHost) {
    char szPath[256];
    OVSorvelC* pSaved = OneStreamStore(pHost);
    OVSorvelC* pLoaded = NewStore(pHost);
    SorvelArchive* pArchive = NULL;
    uint64_t nLength = 7;
    FILE* pFile;
    uint8_t abFile[sizeof kOneStreamImage + 1];
    if (pSaved == NULL || pLoaded == NULL) return;
    JoinPath(szPath, sizeof szPath, "saved.sv");

    CHECK_INT(SorvelArchiveOpenFile(szPath, SORVEL_ARCHIVE_STORE, &pArchive), SORVEL_OK);
    CHECK_INT(SorvelArchiveSerialize(pArchive, pSaved), SORVEL_OK);
    CHECK_INT(SorvelArchiveClose(pArchive), SORVEL_OK);
    CHECK_PTR(SorvelArchiveGetBytes(pArchive, &nLength), NULL); /* the bytes are on disk */
    CHECK_INT(nLength, 0);
    SorvelArchiveFree(pArchive);

    pFile = fopen(szPath, "rb");
    CHECK(pFile != NULL);
    if (pFile != NULL) {
        CHECK_INT(fread(abFile, 1, sizeof abFile, pFile), sizeof kOneStreamImage);
        CHECK_BYTES(abFile, kOneStreamImage, sizeof kOneStreamImage);
        fclose(pFile);
    }

    CHECK_INT(SorvelArchiveOpenFile(szPath, SORVEL_ARCHIVE_LOAD, &pArchive), SORVEL_OK);
    CHECK_INT(SorvelArchiveSerialize(pArchive, pLoaded), SORVEL_OK);
    CHECK_INT(SorvelArchiveClose(pArchive), SORVEL_OK);
    SorvelArchiveFree(pArchive);
    CheckOneStream(pLoaded);

    /* An unclosed storing archive still hands its bytes to the file when freed. */
    CHECK_INT(SorvelArchiveOpenFile(szPath, SORVEL_ARCHIVE_STORE, &pArchive), SORVEL_OK);
    CHECK_INT(SorvelArchiveSerialize(pArchive, pSaved), SORVEL_OK);
    SorvelArchiveFree(pArchive);
    CHECK_INT(pLoaded->lpVtbl->RemoveAllStreams(pLoaded), 0);
    CHECK_INT(SorvelArchiveOpenFile(szPath, SORVEL_ARCHIVE_LOAD, &pArchive), SORVEL_OK);
    CHECK_INT(SorvelArchiveSerialize(pArchive, pLoaded), SORVEL_OK);
    SorvelArchiveFree(pArchive);
    CheckOneStream(pLoaded);
    unlink(szPath);
}

/* Damaged images: each is loaded from memory and must fail with its code and words. */
static const uint8_t kNegativeSize[] = {0x01, 0x00, 0x00, 0x00, 0x01, 's',  0x01,
                                        0x00, 0x00, 0x00, 0xFB, 0xFF, 0xFF, 0xFF};
static const uint8_t kUndefinedMarker[] = {0x01, 0x00, 0x00, 0x00, 0xFF, 0xFE, 0xFF};

static const struct DamageCase {
    const char* pszName;
    const uint8_t* pImage;
    uint64_t nLength;
    int32_t nCode;
    const char* pszMessage;
} kDamageCases[] = {
    {"no bytes at all", kOneStreamImage, 0, SORVEL_ERR_END_OF_DATA,
     "the data ends inside the stream count (at byte 0)"},
    {"a cut count", kOneStreamImage, 3, SORVEL_ERR_END_OF_DATA,
     "the data ends inside the stream count (at byte 0)"},
    {"a cut name", kOneStreamImage, 5, SORVEL_ERR_END_OF_DATA,
     "the data ends inside the name of stream record 1 (at byte 4)"},
    {"a cut version", kOneStreamImage, 8, SORVEL_ERR_END_OF_DATA,
     "the data ends inside the version of stream 's' (at byte 6)"},
    {"a cut size", kOneStreamImage, 12, SORVEL_ERR_END_OF_DATA,
     "the data ends inside the size of stream 's' (at byte 10)"},
    {"cut bytes", kOneStreamImage, 20, SORVEL_ERR_END_OF_DATA,
     "the data ends inside the bytes of stream 's' (at byte 14)"},
    {"a negative size", kNegativeSize, sizeof kNegativeSize, SORVEL_ERR_BAD_FORMAT,
     "negative size -5 of stream 's' (at byte 10)"},
    {"an undefined length marker", kUndefinedMarker, sizeof kUndefinedMarker, SORVEL_ERR_BAD_FORMAT,
     "undefined string length marker 0xFF 0xFFFE (at byte 4)"},
};

static void TestDamagedImagesComeBackAsCodesAndWords(CModuleHost* pHost) {
    size_t i;
    for (i = 0; i < sizeof kDamageCases / sizeof kDamageCases[0]; ++i) {
        const struct DamageCase* pCase = &kDamageCases[i];
        SorvelArchive* pArchive = NULL;
        OVSorvelC* p = NewStore(pHost);
        if (p == NULL) return;
        CheckBeginPart(pCase->pszName);
        CHECK_INT(SorvelArchiveOpenBytes(pCase->pImage, pCase->nLength, &pArchive), SORVEL_OK);
        CHECK_INT(SorvelArchiveSerialize(pArchive, p), pCase->nCode);
        CHECK_INT(SorvelArchiveGetError(pArchive), pCase->nCode);
        CHECK_TEXT(SorvelArchiveGetMessage(pArchive), pCase->pszMessage);
        CHECK_INT(p->lpVtbl->SelectStream(p, "s"), 0); /* the record at fault is dropped */
        SorvelArchiveFree(pArchive);
    }
}

static void TestAFaultKeepsTheRecordsBeforeIt(CModuleHost* pHost) {
    /* Two records, the second cut inside its bytes. */
    uint8_t abImage[2 * (sizeof kOneStreamImage - 4) + 4];
    size_t nRecord = sizeof kOneStreamImage - 4;
    SorvelArchive* pArchive = NULL;
    OVSorvelC* p = NewStore(pHost);
    if (p == NULL) return;
    memcpy(abImage, kOneStreamImage, sizeof kOneStreamImage);
    abImage[0] = 2;
    memcpy(abImage + 4 + nRecord, kOneStreamImage + 4, nRecord);
    abImage[4 + nRecord + 1] = 't';

    CHECK_INT(SorvelArchiveOpenBytes(abImage, sizeof abImage - 1, &pArchive), SORVEL_OK);
    CHECK_INT(SorvelArchiveSerialize(pArchive, p), SORVEL_ERR_END_OF_DATA);
    CHECK_CONTAINS(SorvelArchiveGetMessage(pArchive), "the bytes of stream 't'");
    SorvelArchiveFree(pArchive);
    CheckOneStream(p);
    CHECK_INT(p->lpVtbl->SelectStream(p, "t"), 0);
    CHECK_INT(p->lpVtbl->IsModified(p), 1);
}

static void TestFileFaultsNameThePath(CModuleHost* pHost) {
    char szMissing[256];
    char szCut[256];
    char szExpected[sizeof s_szScratch + 64]; /* the scratch path and the words around it */
    SorvelArchive* pArchive = NULL;
    OVSorvelC* p = NewStore(pHost);
    if (p == NULL) return;
    JoinPath(szMissing, sizeof szMissing, "missing.sv");
    JoinPath(szCut, sizeof szCut, "cut.sv");

    /* A file that cannot be opened: a handle all the same, with the system's words. */
    CHECK_INT(SorvelArchiveOpenFile(szMissing, SORVEL_ARCHIVE_LOAD, &pArchive), SORVEL_ERR_FILE);
    CHECK(pArchive != NULL);
    CHECK_INT(SorvelArchiveGetError(pArchive), SORVEL_ERR_FILE);
    snprintf(szExpected, sizeof szExpected, "'%s': No such file or directory", szMissing);
    CHECK_CONTAINS(SorvelArchiveGetMessage(pArchive), szExpected);
    CHECK_INT(SorvelArchiveSerialize(pArchive, p), SORVEL_ERR_MISUSE);
    CHECK_TEXT(SorvelArchiveGetMessage(pArchive),
               "SorvelArchiveSerialize: the archive was never opened");
    CHECK_INT(SorvelArchiveClose(pArchive), SORVEL_ERR_MISUSE);
    CHECK_PTR(SorvelArchiveGetArchive(pArchive), NULL);
    SorvelArchiveFree(pArchive);

    /* Storing where no file can be made. */
    CHECK_INT(SorvelArchiveOpenFile(s_szScratch, SORVEL_ARCHIVE_STORE, &pArchive), SORVEL_ERR_FILE);
    CHECK_CONTAINS(SorvelArchiveGetMessage(pArchive), s_szScratch);
    SorvelArchiveFree(pArchive);

    /* Faults of the system met while loading and while closing. A folder is refused
     * when it is read, or on Windows already when it is opened. */
    if (SorvelTestFoldersOpen()) {
        CHECK_INT(SorvelArchiveOpenFile(s_szScratch, SORVEL_ARCHIVE_LOAD, &pArchive), SORVEL_OK);
        CHECK_INT(SorvelArchiveSerialize(pArchive, p), SORVEL_ERR_FILE);
        snprintf(szExpected, sizeof szExpected, "cannot read from '%s': Is a directory",
                 s_szScratch);
    } else {
        CHECK_INT(SorvelArchiveOpenFile(s_szScratch, SORVEL_ARCHIVE_LOAD, &pArchive),
                  SORVEL_ERR_FILE);
        snprintf(szExpected, sizeof szExpected, "cannot open '%s': Is a directory", s_szScratch);
    }
    CHECK_TEXT(SorvelArchiveGetMessage(pArchive), szExpected);
    SorvelArchiveFree(pArchive);
    CHECK_INT(SorvelArchiveOpenFile("/dev/full", SORVEL_ARCHIVE_STORE, &pArchive), SORVEL_OK);
    CHECK_INT(SorvelArchiveSerialize(pArchive, p), SORVEL_OK); /* still in the buffer */
    CHECK_INT(SorvelArchiveClose(pArchive), SORVEL_ERR_FILE);
    CHECK_TEXT(SorvelArchiveGetMessage(pArchive),
               "cannot write to '/dev/full': No space left on device");
    CHECK_INT(SorvelArchiveClose(pArchive), SORVEL_OK); /* reported once */
    SorvelArchiveFree(pArchive);

    /* An archive fault in a file names the file too. */
    WriteFile(szCut, kOneStreamImage, 20);
    CHECK_INT(SorvelArchiveOpenFile(szCut, SORVEL_ARCHIVE_LOAD, &pArchive), SORVEL_OK);
    CHECK_INT(SorvelArchiveSerialize(pArchive, p), SORVEL_ERR_END_OF_DATA);
    snprintf(szExpected, sizeof szExpected,
             "'%s': the data ends inside the bytes of stream 's' (at byte 14)", szCut);
    CHECK_TEXT(SorvelArchiveGetMessage(pArchive), szExpected);
    SorvelArchiveFree(pArchive);
    unlink(szCut);
}

static void TestMisuseIsReportedNotFollowed(CModuleHost* pHost) {
    SorvelArchive* pArchive = NULL;
    uint64_t nLength = 9;
    int32_t nCode;
    OVSorvelC* p = NewStore(pHost);
    if (p == NULL) return;

    CHECK_INT(SorvelArchiveOpenMemory(NULL), SORVEL_ERR_MISUSE);
    CHECK_INT(SorvelArchiveOpenBytes(NULL, 4, &pArchive), SORVEL_ERR_MISUSE);
    CHECK_TEXT(SorvelArchiveGetMessage(pArchive),
               "SorvelArchiveOpenBytes: the data is null but its length is 4");
    SorvelArchiveFree(pArchive);
    CHECK_INT(SorvelArchiveOpenFile(NULL, SORVEL_ARCHIVE_LOAD, &pArchive), SORVEL_ERR_MISUSE);
    SorvelArchiveFree(pArchive);
    CHECK_INT(SorvelArchiveOpenFile("x.sv", 7, &pArchive), SORVEL_ERR_MISUSE);
    CHECK_CONTAINS(SorvelArchiveGetMessage(pArchive), "unknown archive mode 7 for 'x.sv'");
    SorvelArchiveFree(pArchive);

    CHECK_INT(SorvelArchiveOpenMemory(&pArchive), SORVEL_OK);
    CHECK_INT(SorvelArchiveSerialize(pArchive, NULL), SORVEL_ERR_MISUSE);
    CHECK_TEXT(SorvelArchiveGetMessage(pArchive), "SorvelArchiveSerialize: the store is null");
    CHECK_INT(SorvelArchiveSerialize(pArchive, p), SORVEL_OK); /* the handle stays usable */
    CHECK_TEXT(SorvelArchiveGetMessage(pArchive), "");
    CHECK_PTR(SorvelArchiveGetBytes(pArchive, NULL), NULL);
    SorvelArchiveFree(pArchive);

    /* A null handle is what an open without memory gives. */
    CHECK_INT(SorvelArchiveSerialize(NULL, p), SORVEL_ERR_MISUSE);
    CHECK_INT(SorvelArchiveClose(NULL), SORVEL_ERR_MISUSE);
    CHECK_PTR(SorvelArchiveGetBytes(NULL, &nLength), NULL);
    CHECK_INT(nLength, 0);
    CHECK_PTR(SorvelArchiveGetArchive(NULL), NULL);
    CHECK_INT(SorvelArchiveGetError(NULL), SORVEL_ERR_NO_MEMORY);
    CHECK_TEXT(SorvelArchiveGetMessage(NULL), "not enough memory for an archive");
    SorvelArchiveFree(NULL);

    /* Every code has words of its own. */
    for (nCode = SORVEL_OK; nCode <= SORVEL_ERR_FAILED; ++nCode) {
        int32_t nOther;
        CHECK(SorvelErrorText(nCode)[0] != '\0');
        for (nOther = SORVEL_OK; nOther < nCode; ++nOther)
            CHECK(strcmp(SorvelErrorText(nCode), SorvelErrorText(nOther)) != 0);
    }
    CHECK_TEXT(SorvelErrorText(99), "an unknown result code");
}

/* ---- the run ---- */

static const struct HostCase {
    const char* pszName;
    void (*pfnRun)(CModuleHost* pHost);
    int bLoadApp; /* LoadApp is called before the case */
} kCases[] = {
    {"LoadAppRegistersTheFactoryWithTheHost", TestLoadAppRegistersTheFactoryWithTheHost, 0},
    {"EveryFactorySlot", TestEveryFactorySlot, 1},
    {"IdentityAndStreamSlots", TestIdentityAndStreamSlots, 1},
    {"EveryWriteSlotWritesItsImage", TestEveryWriteSlotWritesItsImage, 1},
    {"EveryReadSlotReadsItsWidth", TestEveryReadSlotReadsItsWidth, 1},
    {"TextAndRunSlots", TestTextAndRunSlots, 1},
    {"SerializeSlotThroughTheLayersArchive", TestSerializeSlotThroughTheLayersArchive, 1},
    {"TransferSlotsKeepTheVersionRule", TestTransferSlotsKeepTheVersionRule, 1},
    {"SavingAndLoadingThroughMemory", TestSavingAndLoadingThroughMemory, 1},
    {"SavingAndLoadingThroughAFile", TestSavingAndLoadingThroughAFile, 1},
    {"DamagedImagesComeBackAsCodesAndWords", TestDamagedImagesComeBackAsCodesAndWords, 1},
    {"AFaultKeepsTheRecordsBeforeIt", TestAFaultKeepsTheRecordsBeforeIt, 1},
    {"FileFaultsNameThePath", TestFileFaultsNameThePath, 1},
    {"MisuseIsReportedNotFollowed", TestMisuseIsReportedNotFollowed, 1},
};

int main(int argc, char** argv) {
    const char* pszOnly = argc > 1 ? argv[1] : NULL;
    size_t i;
    int nRun = 0;
    int nFailed = 0;
    if (!SorvelTestMakeTempFolder("sorvel-c-host-", s_szScratch, sizeof s_szScratch)) {
        fprintf(stderr, "no scratch folder: %s\n", s_szScratch);
        return 1;
    }
    for (i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        const struct HostCase* pCase = &kCases[i];
        CModuleHost host;
        int nBefore = CheckFailures();
        int bLoaded;
        if (pszOnly != NULL && strcmp(pszOnly, pCase->pszName) != 0) continue;
        ++nRun;
        CheckBeginCase(pCase->pszName);
        bLoaded = pCase->bLoadApp ? ModuleHostLoad(&host, SORVEL_MODULE_PATH)
                                  : ModuleHostOpen(&host, SORVEL_MODULE_PATH);
        CHECK(bLoaded);
        if (bLoaded) {
            pCase->pfnRun(&host);
            ModuleHostUnload(&host);
        }
        if (CheckFailures() != nBefore) ++nFailed;
        printf("%s %s\n", CheckFailures() == nBefore ? "ok    " : "FAILED", pCase->pszName);
    }
    SorvelTestRemoveTree(s_szScratch);
    if (nRun == 0) {
        fprintf(stderr, "no case is called %s\n", pszOnly);
        return 1;
    }
    printf("%d passed, %d failed\n", nRun - nFailed, nFailed);
    return nFailed == 0 ? 0 : 1;
}
