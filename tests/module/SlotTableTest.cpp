// The binary contract of OVSorvel and OVSorvelFac, checked the way a host compiled
// separately sees it: every slot is called through the loaded module's table of
// operations by its index, with the exact signature the slot has, and its effect is
// checked. A slot that moves, or whose value types change, fails here; the compile-time
// checks pin the header's declarations to the same signatures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "sorvel/sorvel.h"
#include "tests/module/ModuleHost.h"
#include "tests/module/SlotCall.h"

namespace {

namespace fac {
using QueryInterface = TSlot<0, OVUnknown*(int32_t)>;
using AddRef = TSlot<1, int32_t()>;
using CreateStore = TSlot<2, OVSorvel*()>;
using DestroyStore = TSlot<3, int32_t(OVSorvel*)>;
}  // namespace fac

namespace st {
using QueryInterface = TSlot<0, OVUnknown*(int32_t)>;
using AddRef = TSlot<1, int32_t()>;
using SelectStream = TSlot<2, int32_t(const char*)>;
using CreateStream = TSlot<3, int32_t(const char*)>;
using RemoveStream = TSlot<4, int32_t(const char*)>;
using RemoveAllStreams = TSlot<5, int32_t()>;
using Reserved = TSlot<6, int32_t(uint32_t)>;
using GetStreamVersion = TSlot<7, int32_t()>;
using SetStreamVersion = TSlot<8, int32_t(int32_t)>;
using Serialize = TSlot<9, int32_t(CArchive&)>;
using CopyTo = TSlot<10, OVSorvel*(OVSorvel*)>;
using ReadString = TSlot<11, OVSorvel*(CString&)>;
using ReadText = TSlot<12, OVSorvel*(char*)>;
using ReadQWord = TSlot<13, OVSorvel*(uint64_t*)>;
using ReadDWordA = TSlot<14, OVSorvel*(uint32_t*)>;
using ReadDWordB = TSlot<15, OVSorvel*(int32_t*)>;
using ReadDWordC = TSlot<16, OVSorvel*(uint32_t*)>;
using ReadWord = TSlot<17, OVSorvel*(uint16_t*)>;
using ReadByte = TSlot<18, OVSorvel*(uint8_t*)>;
using ReadBytes = TSlot<19, int32_t(void*, uint32_t)>;
using ReadCounted = TSlot<20, int32_t(char*)>;
using MergeFrom = TSlot<21, OVSorvel*(OVSorvel*)>;
using WriteString = TSlot<22, OVSorvel*(const char*)>;
using WriteText = TSlot<23, OVSorvel*(const char*)>;
using WriteQWord = TSlot<24, OVSorvel*(uint64_t)>;
using WriteDWordA = TSlot<25, OVSorvel*(uint32_t)>;
using WriteDWordB = TSlot<26, OVSorvel*(int32_t)>;
using WriteDWordC = TSlot<27, OVSorvel*(uint32_t)>;
using WriteWord = TSlot<28, OVSorvel*(uint16_t)>;
using WriteByte = TSlot<29, OVSorvel*(uint8_t)>;
using WriteBytes = TSlot<30, int32_t(const void*, uint32_t)>;
using WriteCounted = TSlot<31, int32_t(const char*)>;
using Assign = TSlot<32, OVSorvel*(OVSorvel*)>;
using IsModified = TSlot<33, int32_t()>;
}  // namespace st

// Compares the type of &Class::Name with the member type that the slot's TSlot signature builds,
// so a changed argument, result, const or noexcept stops the build. The slot's index takes no part
// in the comparison: a declaration that only moved still compiles here and is left to the calls by
// index below.
#define SORVEL_SLOT_SIGNATURE(Class, Table, Name)                                     \
    static_assert(std::is_same_v<decltype(&Class::Name), Table::Name::Member<Class>>, \
                  #Class "::" #Name " keeps the value types of its slot")
// A pointer to an inherited member has the type of the class that declares it. The two operations
// that both tables start with are therefore checked once, on OVUnknown.
SORVEL_SLOT_SIGNATURE(OVUnknown, fac, QueryInterface);
SORVEL_SLOT_SIGNATURE(OVUnknown, fac, AddRef);
SORVEL_SLOT_SIGNATURE(OVSorvelFac, fac, CreateStore);
SORVEL_SLOT_SIGNATURE(OVSorvelFac, fac, DestroyStore);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, SelectStream);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, CreateStream);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, RemoveStream);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, RemoveAllStreams);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, Reserved);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, GetStreamVersion);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, SetStreamVersion);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, Serialize);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, CopyTo);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, ReadString);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, ReadText);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, ReadQWord);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, ReadDWordA);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, ReadDWordB);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, ReadDWordC);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, ReadWord);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, ReadByte);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, ReadBytes);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, ReadCounted);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, MergeFrom);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, WriteString);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, WriteText);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, WriteQWord);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, WriteDWordA);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, WriteDWordB);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, WriteDWordC);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, WriteWord);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, WriteByte);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, WriteBytes);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, WriteCounted);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, Assign);
SORVEL_SLOT_SIGNATURE(OVSorvel, st, IsModified);
#undef SORVEL_SLOT_SIGNATURE

using Bytes = std::vector<uint8_t>;

// The 16 bytes a read slot finds at the cursor.
const Bytes kPattern = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                        0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 0x80};

// The helpers are public because the lambdas in the slot table reach them through a
// SlotTableTest&. Protected members would be refused there: a test body is a member of a derived
// class and may use them only through its own type.
class SlotTableTest : public ::testing::Test {
public:
    void SetUp() override {
        m_pHost = std::make_unique<CModuleHost>(SORVEL_MODULE_PATH);
        m_pFactory = &m_pHost->GetFactory();
    }

    // Everything below reaches the module through slot indices only.
    void* NewStore() {
        OVSorvel* pStore = fac::CreateStore::Call(m_pFactory);
        EXPECT_NE(pStore, nullptr);
        return pStore;
    }
    // A new store whose current stream "s" holds bytes from its first byte on, with
    // the cursor back at 0.
    void* StoreHolding(const Bytes& bytes) {
        void* pStore = NewStore();
        // CreateStream answers 0 for a stream it made, SelectStream 1 for one it found. Creating
        // also makes the stream current, so the bytes can be written without selecting it first.
        EXPECT_EQ(st::CreateStream::Call(pStore, "s"), 0);
        EXPECT_EQ(st::WriteBytes::Call(pStore, bytes.data(), static_cast<uint32_t>(bytes.size())),
                  static_cast<int32_t>(bytes.size()));
        // Writing left the cursor behind the last byte; selecting the stream again puts it back to
        // 0, and without that a read slot would start after the bytes.
        EXPECT_EQ(st::SelectStream::Call(pStore, "s"), 1);
        return pStore;
    }
    // The first nCount bytes of the named stream, read from its start.
    static Bytes StreamBytes(void* pStore, const char* pszName, uint32_t nCount) {
        // The 0xEE filling shows a byte that ReadBytes counted but did not store. A filling of 0
        // would look like the cleared space behind a stream's data.
        Bytes bytes(nCount, 0xEE);
        EXPECT_EQ(st::SelectStream::Call(pStore, pszName), 1) << "no stream " << pszName;
        EXPECT_EQ(st::ReadBytes::Call(pStore, bytes.data(), nCount), static_cast<int32_t>(nCount));
        return bytes;
    }
    // The next byte at the current stream's cursor: tells how far a slot moved it.
    static uint8_t NextByte(void* pStore) {
        // If the slot stores nothing, the caller gets 0xEE, a value that kPattern does not
        // contain, so a failed read cannot pass for a pattern byte.
        uint8_t n = 0xEE;
        st::ReadByte::Call(pStore, &n);
        return n;
    }
    // Runs a write slot on a new stream, then one marker byte, and gives the stream's
    // first 12 bytes: the slot's image, the marker right after it, cleared space after.
    template <typename Fn>
    Bytes ImageOfWrite(Fn write) {
        // The marker lands wherever the write slot left the cursor, which proves the width of the
        // write as well as its bytes. WriteWord with 0x2211 gives 11 22, then AB, then nine bytes
        // of 0. A slot that advanced too far would leave a gap before the marker.
        void* pStore = NewStore();
        EXPECT_EQ(st::CreateStream::Call(pStore, "w"), 0);
        EXPECT_EQ(write(pStore), pStore) << "a chained write returns the store";
        const uint8_t nMarker = 0xAB;
        st::WriteBytes::Call(pStore, &nMarker, 1);
        EXPECT_EQ(st::IsModified::Call(pStore), 1);
        // StreamBytes selects the stream again and so rewinds it. Reading 12 bytes works although
        // fewer were written, because a new stream's buffer is larger: the Serialize case finds 64
        // bytes after a write of four.
        return StreamBytes(pStore, "w", 12);
    }
    // Runs a read slot on kPattern into a destination filled with 0xEE, and gives the
    // destination's first 12 bytes followed by the byte at the cursor afterwards.
    template <typename Fn>
    Bytes ImageOfRead(Fn read) {
        // The result has 13 bytes: 12 of the destination and one that tells the cursor's place.
        // For a two-byte slot they are 01 02, ten times EE, then 03. An EE overwritten means that
        // the slot stored more than its width.
        void* pStore = StoreHolding(kPattern);
        // The buffer is also passed as uint64_t* and uint32_t*, so it needs the alignment of the
        // widest of them.
        alignas(8) uint8_t abDest[12];
        std::memset(abDest, 0xEE, sizeof abDest);
        EXPECT_EQ(read(pStore, static_cast<void*>(abDest)), pStore)
            << "a chained read returns the store";
        Bytes image(abDest, abDest + sizeof abDest);
        image.push_back(NextByte(pStore));
        return image;
    }

    std::unique_ptr<CModuleHost> m_pHost;
    OVSorvelFac* m_pFactory = nullptr;
};

// One row of the slot table. nSlot comes from the TSlot alias that the row calls and has to equal
// the row's position; pszName only labels failures; check gets the running fixture and makes its
// own stores, so no row depends on an earlier one.
struct SlotCase {
    size_t nSlot;
    const char* pszName;
    std::function<void(SlotTableTest&)> check;
};

// Expected images: the value's bytes, then what follows them.
Bytes Image(Bytes value, const Bytes& rest) {
    value.insert(value.end(), rest.begin(), rest.end());
    return value;
}
// What ImageOfWrite returns for a slot that wrote value: the marker 0xAB directly behind it and 0
// up to 12 bytes. The value may have at most 11 bytes, or resize would cut the marker off; the
// longest used here has eight.
Bytes Written(Bytes value) {
    value.push_back(0xAB);
    value.resize(12, 0x00);
    return value;
}
// What ImageOfRead returns for a slot of nWidth bytes. Read(4) is 01 02 03 04, eight times EE,
// then kPattern[4], which is 05. The pattern's bytes all differ, so the last one fixes the
// cursor's position exactly.
Bytes Read(size_t nWidth) {
    Bytes image(kPattern.begin(), kPattern.begin() + static_cast<ptrdiff_t>(nWidth));
    image.resize(12, 0xEE);
    image.push_back(kPattern[nWidth]);
    return image;
}

TEST_F(SlotTableTest, EveryFactorySlotByIndex) {
    void* pFac = m_pFactory;
    // Slot 0.
    EXPECT_EQ(fac::QueryInterface::Call(pFac, OVID_SORVELFAC), pFac);
    for (int32_t nId : {OVID_SORVEL, OVID_REGISTRY, 0})
        EXPECT_EQ(fac::QueryInterface::Call(pFac, nId), nullptr);
    // Slot 1.
    EXPECT_EQ(fac::AddRef::Call(pFac), 1);
    EXPECT_EQ(fac::AddRef::Call(pFac), 1);
    // Slot 2: a new, empty store each time.
    OVSorvel* pFirst = fac::CreateStore::Call(pFac);
    OVSorvel* pSecond = fac::CreateStore::Call(pFac);
    ASSERT_NE(pFirst, nullptr);
    ASSERT_NE(pSecond, nullptr);
    EXPECT_NE(pFirst, pSecond);
    EXPECT_EQ(st::QueryInterface::Call(pFirst, OVID_SORVEL), pFirst);
    EXPECT_EQ(st::IsModified::Call(pFirst), 0);
    EXPECT_EQ(st::SelectStream::Call(pFirst, "s"), 0);
    // Slot 3: found once, then no more; null matches the emptied entry.
    EXPECT_EQ(fac::DestroyStore::Call(pFac, nullptr), 0);
    EXPECT_EQ(fac::DestroyStore::Call(pFac, pFirst), 1);
    EXPECT_EQ(fac::DestroyStore::Call(pFac, pFirst), 0);
    // Giving pFirst back left null in its entry, and the search for null now stops there and gives
    // 1. The same call gave 0 above, while both entries still held stores.
    EXPECT_EQ(fac::DestroyStore::Call(pFac, nullptr), 1);
    EXPECT_EQ(st::CreateStream::Call(pSecond, "s"), 0) << "the other store lives on";
    EXPECT_EQ(fac::DestroyStore::Call(pFac, pSecond), 1);
}

TEST_F(SlotTableTest, EveryStoreSlotByIndex) {
    const std::vector<SlotCase> cases = {
        {st::QueryInterface::kIndex, "QueryInterface",
         [](SlotTableTest& t) {
             void* p = t.NewStore();
             EXPECT_EQ(st::QueryInterface::Call(p, OVID_SORVEL), p);
             for (int32_t nId : {OVID_SORVELFAC, OVID_REGISTRY, 0})
                 EXPECT_EQ(st::QueryInterface::Call(p, nId), nullptr);
         }},
        {st::AddRef::kIndex, "AddRef",
         [](SlotTableTest& t) {
             void* p = t.NewStore();
             for (int k = 0; k < 3; ++k) EXPECT_EQ(st::AddRef::Call(p), 1);
             EXPECT_EQ(st::IsModified::Call(p), 0);
         }},
        {st::SelectStream::kIndex, "SelectStream",
         [](SlotTableTest& t) {
             void* p = t.StoreHolding({7, 0, 0, 0});
             uint32_t n = 0;
             // Reading four bytes moves the cursor to 4, where the stream holds cleared space.
             // NextByte below can see the 7 at offset 0 only if SelectStream rewinds a stream that
             // is already current.
             st::ReadDWordA::Call(p, &n);
             EXPECT_EQ(st::SelectStream::Call(p, "s"), 1);
             EXPECT_EQ(t.NextByte(p), 7) << "selecting rewinds";
             EXPECT_EQ(st::SelectStream::Call(p, "missing"), 0);
             EXPECT_EQ(st::GetStreamVersion::Call(p), -1)
                 << "a missing name leaves no current stream";
         }},
        {st::CreateStream::kIndex, "CreateStream",
         [](SlotTableTest& t) {
             void* p = t.NewStore();
             EXPECT_EQ(st::CreateStream::Call(p, "new"), 0);
             EXPECT_EQ(st::GetStreamVersion::Call(p), 1);
             EXPECT_EQ(st::IsModified::Call(p), 1);
             EXPECT_EQ(st::SelectStream::Call(p, "new"), 1);
         }},
        {st::RemoveStream::kIndex, "RemoveStream",
         [](SlotTableTest& t) {
             void* p = t.NewStore();
             st::CreateStream::Call(p, "a");
             st::CreateStream::Call(p, "b");
             // Removal gives 0 for a stream that was there and -1 for a name not found, so the
             // same call repeated shows both answers. The stream removed is not the current one;
             // that is b, created last.
             EXPECT_EQ(st::RemoveStream::Call(p, "a"), 0);
             EXPECT_EQ(st::RemoveStream::Call(p, "a"), -1);
             EXPECT_EQ(st::SelectStream::Call(p, "a"), 0);
             EXPECT_EQ(st::SelectStream::Call(p, "b"), 1);
         }},
        {st::RemoveAllStreams::kIndex, "RemoveAllStreams",
         [](SlotTableTest& t) {
             void* p = t.NewStore();
             st::CreateStream::Call(p, "a");
             st::CreateStream::Call(p, "b");
             EXPECT_EQ(st::RemoveAllStreams::Call(p), 0);
             EXPECT_EQ(st::GetStreamVersion::Call(p), -1);
             EXPECT_EQ(st::SelectStream::Call(p, "a"), 0);
             EXPECT_EQ(st::SelectStream::Call(p, "b"), 0);
         }},
        {st::Reserved::kIndex, "Reserved",
         [](SlotTableTest& t) {
             void* p = t.StoreHolding(kPattern);
             EXPECT_EQ(st::Reserved::Call(p, 0xFFFFFFFFu), 0);
             EXPECT_EQ(t.NextByte(p), kPattern[0]) << "the cursor did not move";
             EXPECT_EQ(st::GetStreamVersion::Call(p), 1);
         }},
        {st::GetStreamVersion::kIndex, "GetStreamVersion",
         [](SlotTableTest& t) {
             void* p = t.NewStore();
             EXPECT_EQ(st::GetStreamVersion::Call(p), -1);
             st::CreateStream::Call(p, "s");
             EXPECT_EQ(st::GetStreamVersion::Call(p), 1);
             st::SetStreamVersion::Call(p, 9);
             EXPECT_EQ(st::GetStreamVersion::Call(p), 9);
         }},
        {st::SetStreamVersion::kIndex, "SetStreamVersion",
         [](SlotTableTest& t) {
             void* p = t.NewStore();
             // Without a current stream the answer is -1, the same as for a refused version.
             // Otherwise the slot returns the version it replaced: setting 5 over 1 gives 1, and
             // setting 5 again gives 5, so an equal version is accepted.
             EXPECT_EQ(st::SetStreamVersion::Call(p, 5), -1);
             st::CreateStream::Call(p, "s");
             EXPECT_EQ(st::SetStreamVersion::Call(p, 5), 1);
             EXPECT_EQ(st::SetStreamVersion::Call(p, 5), 5);
             EXPECT_EQ(st::SetStreamVersion::Call(p, 4), -1);
             // Read as unsigned, -3 would be 4294967293, which is above 5 and would be accepted.
             // The refusal shows that the versions are compared as signed numbers.
             EXPECT_EQ(st::SetStreamVersion::Call(p, -3), -1) << "a signed comparison";
             EXPECT_EQ(st::GetStreamVersion::Call(p), 5);
         }},
        {st::Serialize::kIndex, "Serialize",
         [](SlotTableTest& t) {
             void* p = t.NewStore();
             st::CreateStream::Call(p, "ab");
             st::WriteDWordA::Call(p, 0x11223344u);
             CMemFile file;
             {
                 CArchive ar(&file, CArchive::store);
                 EXPECT_EQ(st::Serialize::Call(p, ar), 1);
                 ar.Close();
             }
             // Creating and writing the stream had set the modified flag; a completed store to an
             // archive clears it.
             EXPECT_EQ(st::IsModified::Call(p), 0);
             // A count, the name "ab" in the archive string form, version, size, 64 bytes.
             ASSERT_EQ(file.GetLength(), 4u + 3u + 4u + 4u + 64u);
             // The count 1 takes four bytes, low byte first, and the name a length byte of 2
             // before its letters. The whole is 79 bytes, since all 64 bytes of the stream's
             // buffer are stored and not just the four written.
             EXPECT_EQ(Bytes(file.GetData(), file.GetData() + 7), (Bytes{1, 0, 0, 0, 2, 'a', 'b'}));

             void* pLoaded = t.NewStore();
             CMemFile image(file.GetData(), file.GetLength());
             CArchive ar(&image, CArchive::load);
             EXPECT_EQ(st::Serialize::Call(pLoaded, ar), 1);
             EXPECT_EQ(StreamBytes(pLoaded, "ab", 4), (Bytes{0x44, 0x33, 0x22, 0x11}));
         }},
        {st::CopyTo::kIndex, "CopyTo",
         [](SlotTableTest& t) {
             void* pSource = t.StoreHolding({5, 6, 7});
             void* pDest = t.NewStore();
             // CopyTo runs from the object called to its argument and returns the source.
             // MergeFrom and Assign run the other way: their argument is the source and the
             // receiver is returned. The cast back from void* is valid since NewStore converted an
             // OVSorvel*.
             EXPECT_EQ(st::CopyTo::Call(pSource, static_cast<OVSorvel*>(pDest)), pSource);
             EXPECT_EQ(StreamBytes(pDest, "s", 4), (Bytes{5, 6, 7, 0}));
         }},
        {st::ReadString::kIndex, "ReadString",
         [](SlotTableTest& t) {
             void* p = t.StoreHolding({'h', 'e', 'y', 0, 0x42});
             // The old content makes sure that the slot replaces the string and does not append to
             // it.
             CString str("before");
             EXPECT_EQ(st::ReadString::Call(p, str), p);
             EXPECT_STREQ(str.GetString(), "hey");
             EXPECT_EQ(t.NextByte(p), 0x42) << "the cursor passed the 0 byte";
         }},
        {st::ReadText::kIndex, "ReadText",
         [](SlotTableTest& t) {
             EXPECT_EQ(t.ImageOfRead([](void* p, void* pDest) {
                 // StoreHolding left the cursor at 0, so these four bytes replace 01 to 04 of the
                 // pattern and the rest stays. The selection after it rewinds for the read, which
                 // then ends on kPattern[4], the 05.
                 const uint8_t abText[] = {'h', 'e', 'y', 0};
                 st::WriteBytes::Call(p, abText, sizeof abText);  // over the pattern's start
                 st::SelectStream::Call(p, "s");
                 return st::ReadText::Call(p, static_cast<char*>(pDest));
             }),
                       Image({'h', 'e', 'y', 0},
                             {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, kPattern[4]}));
         }},
        {st::ReadQWord::kIndex, "ReadQWord",
         [](SlotTableTest& t) {
             EXPECT_EQ(t.ImageOfRead([](void* p, void* d) {
                 return st::ReadQWord::Call(p, static_cast<uint64_t*>(d));
             }),
                       Read(8));
         }},
        {st::ReadDWordA::kIndex, "ReadDWordA",
         [](SlotTableTest& t) {
             EXPECT_EQ(t.ImageOfRead([](void* p, void* d) {
                 return st::ReadDWordA::Call(p, static_cast<uint32_t*>(d));
             }),
                       Read(4));
         }},
        {st::ReadDWordB::kIndex, "ReadDWordB",
         [](SlotTableTest& t) {
             EXPECT_EQ(t.ImageOfRead([](void* p, void* d) {
                 return st::ReadDWordB::Call(p, static_cast<int32_t*>(d));
             }),
                       Read(4));
             // The raw bytes look the same for a signed and an unsigned slot, so a second store
             // checks the value itself: FE FF FF FF has to come back as -2.
             void* p = t.StoreHolding({0xFE, 0xFF, 0xFF, 0xFF});
             int32_t n = 0;
             st::ReadDWordB::Call(p, &n);
             EXPECT_EQ(n, -2);
         }},
        {st::ReadDWordC::kIndex, "ReadDWordC",
         [](SlotTableTest& t) {
             EXPECT_EQ(t.ImageOfRead([](void* p, void* d) {
                 return st::ReadDWordC::Call(p, static_cast<uint32_t*>(d));
             }),
                       Read(4));
         }},
        {st::ReadWord::kIndex, "ReadWord",
         [](SlotTableTest& t) {
             EXPECT_EQ(t.ImageOfRead([](void* p, void* d) {
                 return st::ReadWord::Call(p, static_cast<uint16_t*>(d));
             }),
                       Read(2));
         }},
        {st::ReadByte::kIndex, "ReadByte",
         [](SlotTableTest& t) {
             EXPECT_EQ(t.ImageOfRead([](void* p, void* d) {
                 return st::ReadByte::Call(p, static_cast<uint8_t*>(d));
             }),
                       Read(1));
         }},
        {st::ReadBytes::kIndex, "ReadBytes",
         [](SlotTableTest& t) {
             void* p = t.StoreHolding(kPattern);
             // The buffer has one byte more than is asked for; it has to keep its EE, which shows
             // that the slot stops at the count.
             uint8_t ab[6];
             std::memset(ab, 0xEE, sizeof ab);
             EXPECT_EQ(st::ReadBytes::Call(p, ab, 5), 5);
             EXPECT_EQ(Bytes(ab, ab + 6),
                       Image(Bytes(kPattern.begin(), kPattern.begin() + 5), {0xEE}));
             EXPECT_EQ(t.NextByte(p), kPattern[5]);
             EXPECT_EQ(st::ReadBytes::Call(t.NewStore(), ab, 5), 0) << "no current stream";
         }},
        {st::ReadCounted::kIndex, "ReadCounted",
         [](SlotTableTest& t) {
             // The stream holds a four-byte count, low byte first, and then that many characters
             // with no 0 byte; the 0x42 at offset 7 is what follows them.
             void* p = t.StoreHolding({3, 0, 0, 0, 'a', 'b', 'c', 0x42});
             char sz[8];
             // With x in every place, the comparison to abc holds only if the slot itself puts the
             // closing 0 at sz[3].
             std::memset(sz, 'x', sizeof sz);
             EXPECT_EQ(st::ReadCounted::Call(p, sz), 3);
             EXPECT_STREQ(sz, "abc");
             EXPECT_EQ(t.NextByte(p), 0x42);
         }},
        {st::MergeFrom::kIndex, "MergeFrom",
         [](SlotTableTest& t) {
             void* pSource = t.StoreHolding({5, 6, 7});
             void* pDest = t.NewStore();
             // A stream with a different name in the receiver tells merging from assigning: it
             // survives here and is gone in the Assign row.
             st::CreateStream::Call(pDest, "own");
             EXPECT_EQ(st::MergeFrom::Call(pDest, static_cast<OVSorvel*>(pSource)), pDest);
             EXPECT_EQ(StreamBytes(pDest, "s", 4), (Bytes{5, 6, 7, 0}));
             EXPECT_EQ(st::SelectStream::Call(pDest, "own"), 1)
                 << "merging keeps the receiver's own streams";
             EXPECT_EQ(st::SelectStream::Call(pSource, "own"), 0) << "the sender is not written to";
         }},
        {st::WriteString::kIndex, "WriteString",
         [](SlotTableTest& t) {
             // The marker comes at offset 4, after the closing 0. Without it that 0 could not be
             // told from the cleared space that follows.
             EXPECT_EQ(t.ImageOfWrite([](void* p) { return st::WriteString::Call(p, "hey"); }),
                       Written({'h', 'e', 'y', 0}));
         }},
        {st::WriteText::kIndex, "WriteText",
         [](SlotTableTest& t) {
             EXPECT_EQ(t.ImageOfWrite([](void* p) { return st::WriteText::Call(p, "hey"); }),
                       Written({'h', 'e', 'y', 0}));
         }},
        {st::WriteQWord::kIndex, "WriteQWord",
         [](SlotTableTest& t) {
             EXPECT_EQ(t.ImageOfWrite(
                           [](void* p) { return st::WriteQWord::Call(p, 0x8877665544332211u); }),
                       Written({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
         }},
        {st::WriteDWordA::kIndex, "WriteDWordA",
         [](SlotTableTest& t) {
             EXPECT_EQ(
                 t.ImageOfWrite([](void* p) { return st::WriteDWordA::Call(p, 0x44332211u); }),
                 Written({0x11, 0x22, 0x33, 0x44}));
         }},
        {st::WriteDWordB::kIndex, "WriteDWordB",
         [](SlotTableTest& t) {
             EXPECT_EQ(t.ImageOfWrite([](void* p) { return st::WriteDWordB::Call(p, -2); }),
                       Written({0xFE, 0xFF, 0xFF, 0xFF}));
         }},
        {st::WriteDWordC::kIndex, "WriteDWordC",
         [](SlotTableTest& t) {
             EXPECT_EQ(
                 t.ImageOfWrite([](void* p) { return st::WriteDWordC::Call(p, 0x44332211u); }),
                 Written({0x11, 0x22, 0x33, 0x44}));
         }},
        {st::WriteWord::kIndex, "WriteWord",
         [](SlotTableTest& t) {
             EXPECT_EQ(t.ImageOfWrite([](void* p) { return st::WriteWord::Call(p, 0x2211); }),
                       Written({0x11, 0x22}));
         }},
        {st::WriteByte::kIndex, "WriteByte",
         [](SlotTableTest& t) {
             EXPECT_EQ(t.ImageOfWrite([](void* p) { return st::WriteByte::Call(p, 0x11); }),
                       Written({0x11}));
         }},
        {st::WriteBytes::kIndex, "WriteBytes",
         [](SlotTableTest& t) {
             // This slot returns a count, while ImageOfWrite expects the store from its callable.
             // The lambda therefore checks the count itself and passes p back.
             EXPECT_EQ(t.ImageOfWrite([](void* p) {
                 EXPECT_EQ(st::WriteBytes::Call(p, "\x01\x02\x03", 3), 3);
                 return static_cast<OVSorvel*>(p);
             }),
                       Written({1, 2, 3}));
             EXPECT_EQ(st::WriteBytes::Call(t.NewStore(), "\x01", 1), 0) << "no current stream";
         }},
        {st::WriteCounted::kIndex, "WriteCounted",
         [](SlotTableTest& t) {
             // The result 3 counts the characters only, though seven bytes go into the stream: the
             // four-byte count and the letters. The marker at offset 7 shows that no 0 byte is
             // written after them.
             EXPECT_EQ(t.ImageOfWrite([](void* p) {
                 EXPECT_EQ(st::WriteCounted::Call(p, "abc"), 3);
                 return static_cast<OVSorvel*>(p);
             }),
                       Written({3, 0, 0, 0, 'a', 'b', 'c'}));
         }},
        {st::Assign::kIndex, "Assign",
         [](SlotTableTest& t) {
             void* pSource = t.StoreHolding({5, 6, 7});
             void* pDest = t.NewStore();
             st::CreateStream::Call(pDest, "own");
             EXPECT_EQ(st::Assign::Call(pDest, static_cast<OVSorvel*>(pSource)), pDest);
             EXPECT_EQ(st::SelectStream::Call(pDest, "own"), 0)
                 << "assigning replaces the receiver's streams";
             EXPECT_EQ(StreamBytes(pDest, "s", 4), (Bytes{5, 6, 7, 0}));
             EXPECT_EQ(st::IsModified::Call(pDest), 1);
         }},
        {st::IsModified::kIndex, "IsModified",
         [](SlotTableTest& t) {
             void* p = t.NewStore();
             EXPECT_EQ(st::IsModified::Call(p), 0);
             st::CreateStream::Call(p, "s");
             EXPECT_EQ(st::IsModified::Call(p), 1);
         }},
    };
    // Each row is checked against its position before it runs. If the row for slot 20 were left
    // out, position 20 would hold slot 21 and the ASSERT would end the test. Rows missing at the
    // end never reach that comparison, which is why the size is checked after the loop.
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string("slot ") + std::to_string(cases[i].nSlot) + " " +
                     cases[i].pszName);
        ASSERT_EQ(cases[i].nSlot, i) << "the table lists the slots in order, each once";
        // An ASSERT that fails inside a check returns from that lambda only, so the remaining
        // slots are still tested.
        cases[i].check(*this);
    }
    EXPECT_EQ(cases.size(), 34u) << "OVSorvel has 34 slots";
}

}  // namespace
