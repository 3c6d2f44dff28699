/*
 * Saves and loads stream stores through CArchive and checks the image bytes, the resulting
 * content, the current stream and the modified flag. A typical test fills a store with Put, turns
 * it into bytes with Saved, reads those back with LoadInto and compares StateOf snapshots. Other
 * tests load images composed with CImageBuilder, whose expected outcome Applied or a literal
 * StoreState gives. The round-trip fixture adds host data on both sides of the image and varies
 * the archive buffer, and the last tests cover failing files and what a save leaves behind in the
 * store.
 */
#include "archive/StoreArchive.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "sorvel/File.h"
#include "sorvel/StoreFormat.h"
#include "tests/archive/StoreState.h"
#include "tests/support/Platform.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/TestFiles.h"

namespace {

// 1 and 3 are smaller than a 4-byte integer field, 4 just holds one, and 5 makes fields straddle a
// refill, so the edges of the buffer fall inside fields as well as between them.
const uint32_t kBufferSizes[] = {1, 3, 4, 5, 4096, CArchive::kDefaultBufferSize};

class StoreArchiveTest : public ::testing::Test {
protected:
    OVSorvel& Store() { return m_store; }
    // Makes the named stream current and writes bytes into it.
    void Put(const char* pszName, const Bytes& bytes) {
        // A failed ASSERT returns from Put, not from the test that called it. CreateStream gives 0
        // for an existing name too and rewinds that stream, so a second Put of one name writes
        // over it from the start.
        ASSERT_EQ(Store().CreateStream(pszName), 0);
        Store().WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    // What the store holds with every cursor at 0, as a loaded copy of it must hold.
    static StoreState Rewound(StoreState state) {
        // The state arrives by value, so the caller's snapshot keeps its cursors.
        for (auto& entry : state) entry.second.nPosition = 0;
        return state;
    }
    // Null when no stream is current, as after a load, so tests check it before use where that can
    // happen.
    CNamedStream* Current() { return const_cast<CNamedStream*>(m_store.GetCurrentStream()); }

    // Google Test builds a new fixture object for each test, so streams do not carry over from one
    // test to the next.
    CSorvel m_store;
};

TEST_F(StoreArchiveTest, AnEmptyStoreSavesFourZeroBytesAndIsNoLongerModified) {
    // Adding and removing a stream leaves the store empty but modified; without that the 0
    // expected after the save would prove nothing.
    Put("gone", {});
    Store().RemoveStream("gone");
    ASSERT_EQ(Store().IsModified(), 1);
    EXPECT_EQ(Saved(m_store), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(Store().IsModified(), 0);
}

TEST_F(StoreArchiveTest, OneFreshStreamAbSaves79Bytes) {
    Put("ab", {});
    // The 15 bytes spelled out are the count 1, the length marker 2 with "ab", version 1 and size
    // 0x40, each integer low byte first. The resize then adds the 64 zero bytes of the untouched
    // buffer: 4 + 3 + 4 + 4 + 64 = 79.
    Bytes expected = {0x01, 0x00, 0x00, 0x00, 0x02, 0x61, 0x62, 0x01,
                      0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00};
    expected.resize(79, 0x00);
    EXPECT_EQ(Saved(m_store), expected);
    EXPECT_EQ(Store().IsModified(), 0);
}

TEST_F(StoreArchiveTest, AStreamSavesItsWholeBufferAndLoadsWithItsCursorAt0) {
    const Bytes written = Pattern(10);
    Put("s", written);
    Bytes image = Saved(m_store);
    // Count, marker with the one-letter name, version, size and buffer: 78 bytes, although 10 were
    // written to the stream.
    ASSERT_EQ(image.size(), 4u + 2 + 4 + 4 + 64);
    Bytes buffer(image.end() - 64, image.end());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 10), written);
    EXPECT_EQ(Bytes(buffer.begin() + 10, buffer.end()), Bytes(54, 0))
        << "the unwritten rest travels too";

    CSorvel loaded;
    ASSERT_EQ(LoadInto(loaded, image), 1);
    EXPECT_EQ(StateOf(loaded), (StoreState{{"s", {1, buffer, 0}}}));
    EXPECT_EQ(loaded.GetCurrentStream(), nullptr);
    EXPECT_EQ(static_cast<OVSorvel&>(loaded).IsModified(), 0);
    Bytes back(10);
    // A load leaves no stream current, so one has to be selected before anything can be read.
    ASSERT_EQ(static_cast<OVSorvel&>(loaded).SelectStream("s"), 1);
    static_cast<OVSorvel&>(loaded).ReadBytes(back.data(), 10);
    EXPECT_EQ(back, written);
}

TEST_F(StoreArchiveTest, NamesTravelInTheStringForm) {
    struct Case {
        uint32_t nLength;
        Bytes marker;
    };
    // The lengths sit on both sides of each change of form. 254 is the last to fit one byte; 255
    // takes 0xFF and two bytes, low byte first. 65533 is the last of that form, and 65534 moves on
    // to three 0xFF bytes and a four-byte length. 70000 is 0x11170, hence 70 11 01 00.
    const Case cases[] = {
        {0, {0x00}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {65533, {0xFF, 0xFD, 0xFF}},
        {65534, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("name of " + std::to_string(c.nLength) + " characters");
        std::string strName(c.nLength, 'n');
        // The running alphabet replaces the filler so that a name read from a shifted position
        // compares unequal, which a single repeated letter could hide.
        for (size_t i = 0; i < strName.size(); ++i) strName[i] = static_cast<char>('a' + i % 26);
        CSorvel store;
        ASSERT_EQ(static_cast<OVSorvel&>(store).CreateStream(strName.c_str()), 0);
        Bytes image = Saved(store);
        ASSERT_EQ(image.size(), 4 + c.marker.size() + c.nLength + 4 + 4 + 64);
        EXPECT_EQ(Bytes(image.begin() + 4, image.begin() + 4 + static_cast<long>(c.marker.size())),
                  c.marker);
        EXPECT_EQ(std::string(image.begin() + 4 + static_cast<long>(c.marker.size()),
                              image.begin() + 4 + static_cast<long>(c.marker.size() + c.nLength)),
                  strName);
        CSorvel loaded;
        ASSERT_EQ(LoadInto(loaded, image), 1);
        EXPECT_EQ(StateOf(loaded), StateOf(store));
    }
}

TEST_F(StoreArchiveTest, AnImageWithoutRecordsOnlyTakesAwayTheCurrentStream) {
    // A negative count loads like 0: the call succeeds and the three bytes after the count are not
    // taken for a record. INT32_MIN is the value whose negation does not fit its type.
    for (int32_t nCount : {0, -1, -5, INT32_MIN}) {
        SCOPED_TRACE("count " + std::to_string(nCount));
        CSorvel store;
        OVSorvel& s = store;
        s.CreateStream("P");
        s.WriteDWordA(7);
        s.CreateStream("Q");
        s.WriteWord(2);
        // Taken without Rewound, since streams that no record names must keep their cursors where
        // the writes left them.
        const StoreState before = StateOf(store);
        ASSERT_EQ(s.IsModified(), 1);
        EXPECT_EQ(LoadInto(store, CImageBuilder().Count(nCount).Raw({1, 2, 3}).Data()), 1);
        EXPECT_EQ(StateOf(store), before) << "streams and cursors stay";
        EXPECT_EQ(store.GetCurrentStream(), nullptr);
        EXPECT_EQ(s.IsModified(), 0);
    }
}

TEST_F(StoreArchiveTest, LoadingMergesTheArchiveIntoTheStore) {
    Put("P", Pattern(5, 1));
    Put("Q", Pattern(100, 2));
    // Acts on Q, which the last Put made current, so the record's version 2 has an older 4 to
    // replace.
    Store().SetStreamVersion(4);
    const StoreState before = StateOf(m_store);
    // Q is already there with a longer buffer and must shrink to exactly the record's 3 bytes; R
    // is new and has a negative version, which must survive as it is.
    const std::vector<Record> records = {{"Q", 2, Pattern(3, 3)}, {"R", -7, Pattern(70, 4)}};
    CImageBuilder image;
    image.Count(2).Add(records[0]).Add(records[1]);
    EXPECT_EQ(LoadInto(m_store, image.Data()), 1);
    StoreState expected = Applied(before, records, 2);
    EXPECT_EQ(StateOf(m_store), expected);
    EXPECT_EQ(expected["P"].nPosition, 5u) << "P keeps its cursor";
    EXPECT_EQ(m_store.GetCurrentStream(), nullptr);
    EXPECT_EQ(Store().IsModified(), 0);
}

TEST_F(StoreArchiveTest, OfTwoRecordsOfOneNameTheLaterStays) {
    // The second record is the shorter one, so bytes left over from the first 8 would show. The
    // count of 2 still ends in a single stream.
    const std::vector<Record> records = {{"X", 1, Pattern(8, 1)}, {"X", 3, Pattern(2, 9)}};
    CImageBuilder image;
    image.Count(2).Add(records[0]).Add(records[1]);
    ASSERT_EQ(LoadInto(m_store, image.Data()), 1);
    EXPECT_EQ(StateOf(m_store), (StoreState{{"X", {3, Pattern(2, 9), 0}}}));
}

TEST_F(StoreArchiveTest, RecordsInAnyOrderAreSavedInTheDirectorysOrder) {
    const std::vector<Record> records = {
        {"c", 1, Pattern(1, 1)}, {"a", 2, Pattern(2, 2)}, {"b", 3, Pattern(3, 3)}};
    CImageBuilder image;
    image.Count(3).Add(records[0]).Add(records[1]).Add(records[2]);
    ASSERT_EQ(LoadInto(m_store, image.Data()), 1);
    // c, then a to its left, then b: the tree turns to have b at the top.
    EXPECT_EQ(PreOrderOf(m_store), (std::vector<std::string>{"b", "a", "c"}));
    CImageBuilder resaved;
    // The records follow the pre-order b, a, c. The bytes match in full because a loaded buffer
    // has the size its record gave, without padding up to 64.
    resaved.Count(3).Add(records[2]).Add(records[1]).Add(records[0]);
    EXPECT_EQ(Saved(m_store), resaved.Data());
}

// A store with streams of every kind: fresh, written, grown past one and past several
// archive buffers, a raised version, names of the 1- and 3-byte markers and the empty
// name, and one buffer larger than a single loading piece.
class StoreRoundTripTest : public StoreArchiveTest {
protected:
    void SetUp() override {
        Put("fresh", {});
        Put("written", Pattern(10, 1));
        Put("grown", Pattern(5000, 2));
        // Has to stay directly after the Put of "grown", because the version goes to whichever
        // stream is current.
        Store().SetStreamVersion(9);
        Put(std::string(300, 'L').c_str(), Pattern(200, 3));
        Put("", Pattern(1, 4));
        Put("large", Pattern(3 * 1024 * 1024 + 17, 5));
        Put("last", Pattern(3, 6));
        // Loaded streams start at cursor 0, while the writes above left theirs further on.
        m_expected = Rewound(StateOf(m_store));
    }
    // The host's data around the store image.
    void SaveWithHostData(CArchive& ar) {
        // The values in front make the image start away from offset 0, and those behind it show
        // whether a load stops exactly at its end. LoadWithHostDataAndCheck must read the same
        // types in the same order.
        ar << uint32_t{0xC0FFEE} << CString("before");
        ASSERT_EQ(Store().Serialize(ar), 1);
        ar << CString("after") << uint8_t{0x5A};
        ar.Close();
    }
    void LoadWithHostDataAndCheck(CArchive& ar, uint64_t nTotal) {
        CSorvel loaded;
        uint32_t nMagic = 0;
        CString strBefore, strAfter;
        uint8_t nLast = 0;
        ar >> nMagic >> strBefore;
        ASSERT_EQ(static_cast<OVSorvel&>(loaded).Serialize(ar), 1);
        ar >> strAfter >> nLast;
        EXPECT_EQ(nMagic, 0xC0FFEEu);
        EXPECT_EQ(strBefore, CString("before"));
        EXPECT_EQ(strAfter, CString("after"));
        EXPECT_EQ(nLast, 0x5A);
        // With a large buffer the archive may have taken in more of the file than was asked for;
        // the position must still count what was consumed, which here is everything.
        EXPECT_EQ(ar.GetPosition(), nTotal);
        EXPECT_EQ(StateOf(loaded), m_expected);
        EXPECT_EQ(loaded.GetCurrentStream(), nullptr);
        EXPECT_EQ(static_cast<OVSorvel&>(loaded).IsModified(), 0);
    }

    StoreState m_expected;
};

TEST_F(StoreRoundTripTest, ThroughMemoryWithEveryBufferSize) {
    Bytes reference;
    for (uint32_t nSaveBuf : kBufferSizes) {
        SCOPED_TRACE("saved with buffer " + std::to_string(nSaveBuf));
        CMemFile file;
        {
            CArchive ar(&file, CArchive::store, nSaveBuf);
            SaveWithHostData(ar);
        }
        Bytes data(file.GetData(), file.GetData() + file.GetLength());
        // The first pass, with a buffer of 1, sets the reference that the later sizes must match
        // byte for byte.
        if (reference.empty()) reference = data;
        EXPECT_EQ(data, reference) << "the buffer size changes the bytes";
        for (uint32_t nLoadBuf : kBufferSizes) {
            SCOPED_TRACE("loaded with buffer " + std::to_string(nLoadBuf));
            CMemFile in(data.data(), data.size());
            CArchive ar(&in, CArchive::load, nLoadBuf);
            LoadWithHostDataAndCheck(ar, data.size());
        }
    }
}

TEST_F(StoreRoundTripTest, ThroughADiskFile) {
    std::string strDir = CTestPlatform::MakeTempFolder("sorvel_store_");
    std::string strPath = strDir + "/store.sv";
    for (uint32_t nBuf : kBufferSizes) {
        SCOPED_TRACE("buffer " + std::to_string(nBuf));
        {
            CFile file(strPath.c_str(), CFile::modeWrite | CFile::modeCreate);
            CArchive ar(&file, CArchive::store, nBuf);
            SaveWithHostData(ar);
            // SaveWithHostData has already closed the archive, so its buffered bytes are in the
            // file by now.
            file.Close();
        }
        CFile file(strPath.c_str(), CFile::modeRead);
        CArchive ar(&file, CArchive::load, nBuf);
        LoadWithHostDataAndCheck(ar, file.GetLength());
    }
    CTestPlatform::RemoveTree(strDir);
}

TEST_F(StoreArchiveTest, StreamBuffersGoToAndComeFromTheFileWithoutACopy) {
    Put("s", Pattern(200000));
    const CNamedStream* pStream = Current();
    CRecordingFile file;
    {
        CArchive ar(&file, CArchive::store);
        ASSERT_EQ(Store().Serialize(ar), 1);
        ar.Close();
    }
    // A write counts as direct when its address and length are those of the stream's own buffer; a
    // copy would have another address. The store is not changed in between, so pStream still
    // points at the same stream.
    bool bDirect = false;
    for (const auto& w : file.m_writes)
        bDirect |= w.p == pStream->GetData() && w.n == pStream->GetCapacity();
    EXPECT_TRUE(bDirect) << "the stream's buffer was copied before it reached the file";

    CRecordingFile in(file.GetData(), file.GetLength());
    CSorvel loaded;
    {
        CArchive ar(&in, CArchive::load);
        ASSERT_EQ(static_cast<OVSorvel&>(loaded).Serialize(ar), 1);
    }
    ASSERT_EQ(static_cast<OVSorvel&>(loaded).SelectStream("s"), 1);
    const CNamedStream* pLoaded = loaded.GetCurrentStream();
    EXPECT_EQ(pLoaded->GetCapacity(), pStream->GetCapacity());
    // The read that brings in the record's header may also fetch the first bytes of the stream,
    // which the archive then copies. So the direct read is expected to begin past the start of the
    // buffer and to finish exactly at its end.
    bool bInto = false;
    for (const auto& r : in.m_reads)
        bInto |=
            r.p > pLoaded->GetData() && r.p + r.n == pLoaded->GetData() + pLoaded->GetCapacity();
    EXPECT_TRUE(bInto) << "the bytes did not arrive straight in the stream's final buffer";
}

// A real stream one byte past the largest size: its buffer is a copy of untouched zero
// pages, 2 GiB of memory for a moment, so the memory checkers, which would shadow all of
// it, leave this test out.
TEST_F(StoreArchiveTest, AStreamTooLargeForItsSizeFieldIsRefusedBeforeAnythingIsWritten) {
#if SORVEL_TEST_ASAN
    GTEST_SKIP() << "2 GiB of shadowed memory under AddressSanitizer";
#endif
    if (CTestPlatform::RunsUnderValgrind())
        GTEST_SKIP() << "2 GiB of shadowed memory under valgrind";
    // Widened before the addition, so the sum of 2147483648 is formed in size_t. It still fits the
    // uint32_t that SetStreamBuffer takes.
    constexpr size_t kHuge = size_t{sorvel::format::kMaxStreamSize} + 1;
    void* pZeros = CTestPlatform::MapZeros(kHuge);
    // A 32-bit process has 2 GiB of address space for itself, less what it holds.
    if (pZeros == nullptr && sizeof(void*) == 4)
        GTEST_SKIP() << "no address space for a 2 GiB stream";
    ASSERT_NE(pZeros, nullptr);
    // "ok" is the root and comes before "huge" in saving order, so a size check made record by
    // record would already have put out the count and all of "ok".
    Put("ok", {});
    Put("huge", {});
    try {
        m_store.SetStreamBuffer(pZeros, static_cast<uint32_t>(kHuge));
    } catch (const std::bad_alloc&) {
        CTestPlatform::UnmapZeros(pZeros, kHuge);
        GTEST_SKIP() << "no memory for a 2 GiB stream";
    }
    CTestPlatform::UnmapZeros(pZeros, kHuge);
    ASSERT_EQ(Current()->GetCapacity(), kHuge);
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        // Two host bytes first, so the offset in the exception and the final file length must both
        // be 2 and not 0.
        ar << uint16_t{0xABCD};
        try {
            Store().Serialize(ar);
            ADD_FAILURE() << "saved";
        } catch (const CArchiveException& e) {
            EXPECT_EQ(e.m_cause, CArchiveException::badFormat);
            EXPECT_EQ(e.m_nOffset, 2u);
            EXPECT_STREQ(e.what(),
                         "stream 'huge' holds 2147483648 bytes, more than a store image can record "
                         "(at byte 2)");
        }
        // Flushes the host's two bytes, without which the length check below could not tell them
        // from an empty file.
        ar.Close();
    }
    EXPECT_EQ(file.GetLength(), 2u) << "part of an image was written";
    EXPECT_EQ(Store().IsModified(), 1);
    Store().RemoveStream("huge");
}

// A file that fails under the load's very first read: the fault comes through as the
// file raised it, and the store is as it was, current stream and flag included.
TEST_F(StoreArchiveTest, ALoadWhoseFileFailsWhileTheCountIsReadChangesNothing) {
    struct CBrokenFile : CMemFile {
        uint32_t Read(void*, uint32_t) override {
            throw CFileException("cannot read", EIO, "x.sv");
        }
    };
    Put("a", {1, 2});
    Store().SelectStream("a");
    // Taken after SelectStream, which moves the cursor itself, so that any difference later comes
    // from the load.
    const StoreState before = StateOf(m_store);
    CBrokenFile file;
    CArchive ar(&file, CArchive::load);
    EXPECT_THROW(Store().Serialize(ar), CFileException);
    EXPECT_EQ(StateOf(m_store), before);
    ASSERT_NE(Current(), nullptr) << "the current stream stays";
    EXPECT_STREQ(Current()->GetName().GetString(), "a");
    EXPECT_EQ(Store().IsModified(), 1);
}

TEST_F(StoreArchiveTest, AFailingFileReachesTheCallerAndTheFlagStays) {
    Put("s", Pattern(10));
    // The image is 78 bytes, so with a 4-byte buffer the archive has to write during Serialize,
    // and the fault appears there and not first at Close.
    CFullFile file;
    CArchive ar(&file, CArchive::store, 4);
    EXPECT_THROW(Store().Serialize(ar), CFileException);
    EXPECT_EQ(Store().IsModified(), 1);
}

// What a save does to the store besides writing it.
TEST_F(StoreArchiveTest, SavingLeavesTheCurrentStreamAndItsCursor) {
    Put("a", {});
    Put("b", {1, 2, 3});
    Saved(m_store);
    ASSERT_NE(Current(), nullptr);
    EXPECT_STREQ(Current()->GetName().GetString(), "b");
    EXPECT_EQ(Current()->GetPosition(), 3u);
    Store().WriteByte(4);
    EXPECT_EQ(Store().IsModified(), 1);
    // Selecting again rewinds the stream to 0; otherwise the read would start after the fourth
    // byte.
    ASSERT_EQ(Store().SelectStream("b"), 1);
    uint8_t ab[4];
    Store().ReadBytes(ab, 4);
    EXPECT_EQ(Bytes(ab, ab + 4), (Bytes{1, 2, 3, 4})) << "the write went on at the cursor";
}

TEST_F(StoreArchiveTest, AfterASaveOnlyRealChangesMarkTheStore) {
    Put("a", {1, 2});
    Saved(m_store);
    ASSERT_EQ(Store().IsModified(), 0);
    EXPECT_EQ(Store().CreateStream("a"), 0);
    EXPECT_EQ(Store().IsModified(), 0) << "creating an existing stream only rewinds it";
    // CreateStream has just rewound "a", so the snapshot must come after it. The failed selection
    // that follows leaves no current stream, which is why WriteByte has nowhere to write.
    const StoreState before = StateOf(m_store);
    EXPECT_EQ(Store().SelectStream("missing"), 0);
    Store().WriteByte(9);
    EXPECT_EQ(StateOf(m_store), before);
    EXPECT_EQ(Store().IsModified(), 0) << "a write without a current stream changes nothing";
}

}  // namespace
