// The layer's C archives seen from C++: every exception that a Serialize can raise,
// and every result it can give, comes back as a code and words, and none of them
// leaves the C functions.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "sorvel/archive_c.h"
#include "store/Sorvel.h"
#include "tests/c/ArchiveHandle.h"
#include "tests/c/FaultingStore.h"
#include "tests/support/Platform.h"

namespace {

// Drives the C archive functions with stores that fail on purpose and with real ones, then checks
// the returned code, the words and the state of the handle. One table of faults runs through
// memory archives, disk archives and listings, so a row added to it is tested on three paths. The
// tests on images save a store, close the archive, take its bytes and open them again for loading,
// and the close must come first because an unclosed archive gives no bytes. Record readers then
// walk such an image or a listing, and the two walks must agree. The misuse cases read their words
// from the same handle that the refused call was given.
struct FaultCase {
    const char* pszName;
    std::function<int32_t(CArchive&)> serialize;
    int32_t nCode;
    std::string strMessage;  // the words for a memory archive
    bool bNamesFile;         // a file archive puts its path in front of the words
};

// The table is built on the first call and shared by the tests. Its order matters at both ends:
// ASuccessClearsTheLastFault takes the front as a fault and the back as the success, so new faults
// go between them.
const std::vector<FaultCase>& FaultCases() {
    static const std::vector<FaultCase> cases = {
        {"end of data",
         [](CArchive&) -> int32_t {
             // Only the position and the name of the cut part are thrown; the expected words wrap
             // them as "the data ends inside ... (at byte 12)". The lambda spells out its int32_t
             // result because a body that only throws would be deduced as void, which
             // std::function<int32_t(CArchive&)> does not accept.
             throw CArchiveException(CArchiveException::endOfFile, 12, "the size of stream 'q'");
         },
         SORVEL_ERR_END_OF_DATA, "the data ends inside the size of stream 'q' (at byte 12)", true},
        {"bad format",
         [](CArchive&) -> int32_t {
             // Here the thrown words are a whole phrase, so the expected message is that phrase
             // with only the position added after it.
             throw CArchiveException(CArchiveException::badFormat, 10,
                                     "negative size -1 of stream 'q'");
         },
         SORVEL_ERR_BAD_FORMAT, "negative size -1 of stream 'q' (at byte 10)", true},
        {"read only",
         [](CArchive&) -> int32_t { throw CArchiveException(CArchiveException::readOnly, 3); },
         SORVEL_ERR_MODE, "a write on an archive that is loading (at byte 3)", true},
        {"write only",
         [](CArchive&) -> int32_t { throw CArchiveException(CArchiveException::writeOnly, 0); },
         SORVEL_ERR_MODE, "a read on an archive that is storing (at byte 0)", true},
        {"closed",
         [](CArchive&) -> int32_t {
             // The cause is none, yet the expected code is SORVEL_ERR_MODE: using a closed archive
             // counts as a mode fault, as do a write while loading and a read while storing.
             throw CArchiveException(CArchiveException::none, 5,
                                     "the archive is used after Close()");
         },
         SORVEL_ERR_MODE, "the archive is used after Close() (at byte 5)", true},
        {"file", [](CArchive&) -> int32_t { throw CFileException("cannot read", EIO, "other.sv"); },
         SORVEL_ERR_FILE, "cannot read 'other.sv': Input/output error", false},
        {"no memory", [](CArchive&) -> int32_t { throw std::bad_alloc(); }, SORVEL_ERR_NO_MEMORY,
         "not enough memory", true},
        {"loading without memory", [](CArchive&) { return 0; }, SORVEL_ERR_NO_MEMORY,
         "not enough memory to load the store", true},
        {"another exception",
         [](CArchive&) -> int32_t { throw std::length_error("a string too long for 32 bits"); },
         SORVEL_ERR_FAILED, "a string too long for 32 bits", true},
        {"not an exception", [](CArchive&) -> int32_t { throw 7; }, SORVEL_ERR_FAILED,
         "an unknown fault", true},
        {"success", [](CArchive&) { return 1; }, SORVEL_OK, "", false},
    };
    // The reference stays good for the rest of the program, so tests may hold on to a row while
    // they loop.
    return cases;
}

// Serializes a faulting store through the archive; nothing may escape the call.
int32_t SerializeFaulting(SorvelArchive* pArchive, const FaultCase& fault) {
    // The store lives only for this one call. The callers read the code and the words after it is
    // destroyed, so the archive must hold them by itself.
    CFaultingStore store(fault.serialize);
    // If an exception did escape, EXPECT_NO_THROW would record the failure and -1 would be
    // returned in place of a result from the call.
    int32_t nCode = -1;
    EXPECT_NO_THROW(nCode = SorvelArchiveSerialize(pArchive, store.AsC())) << fault.pszName;
    return nCode;
}

// Checks three views of one fault: the code that the call returns, the code kept in the handle and
// the words kept beside it.
TEST(ArchiveCTest, EveryFaultOfSerializeBecomesItsCodeAndWords) {
    for (const FaultCase& fault : FaultCases()) {
        SCOPED_TRACE(fault.pszName);
        // A fresh archive for each row keeps the words of one fault from passing for those of the
        // next.
        CArchiveHandle archive;
        ASSERT_EQ(SorvelArchiveOpenMemory(archive.Out()), SORVEL_OK);
        EXPECT_EQ(SerializeFaulting(archive.Get(), fault), fault.nCode);
        EXPECT_EQ(SorvelArchiveGetError(archive.Get()), fault.nCode);
        EXPECT_EQ(SorvelArchiveGetMessage(archive.Get()), fault.strMessage);
    }
}

// Runs the same rows through an archive on disk, where the expected words also depend on
// bNamesFile.
TEST(ArchiveCTest, AFileArchivePutsItsPathBeforeWordsThatLackIt) {
    const std::string strDir = CTestPlatform::MakeTempFolder("sorvel-archive-c-");
    const std::string strPath = strDir + "/store.sv";
    for (const FaultCase& fault : FaultCases()) {
        SCOPED_TRACE(fault.pszName);
        CArchiveHandle archive;
        ASSERT_EQ(SorvelArchiveOpenFile(strPath.c_str(), SORVEL_ARCHIVE_STORE, archive.Out()),
                  SORVEL_OK)
            << SorvelArchiveGetMessage(archive.Get());
        EXPECT_EQ(SerializeFaulting(archive.Get(), fault), fault.nCode);
        // For the bad_alloc row this gives "'<folder>/store.sv': not enough memory". The
        // CFileException row already names 'other.sv', so a second path in front would point at
        // the wrong file, and the success row must stay without words.
        std::string strExpected =
            fault.bNamesFile ? "'" + strPath + "': " + fault.strMessage : fault.strMessage;
        EXPECT_EQ(SorvelArchiveGetMessage(archive.Get()), strExpected);
    }
    // Each handle was freed at the end of its turn of the loop, so none of them still has the file
    // open when the folder goes.
    CTestPlatform::RemoveTree(strDir);
}

// Both calls use one handle, since the point is what the second leaves of the first. The fault has
// to come first, or empty words at the end would prove nothing.
TEST(ArchiveCTest, ASuccessClearsTheLastFault) {
    CArchiveHandle archive;
    ASSERT_EQ(SorvelArchiveOpenMemory(archive.Out()), SORVEL_OK);
    EXPECT_EQ(SerializeFaulting(archive.Get(), FaultCases().front()), SORVEL_ERR_END_OF_DATA);
    EXPECT_EQ(SerializeFaulting(archive.Get(), FaultCases().back()), SORVEL_OK);
    EXPECT_EQ(SorvelArchiveGetError(archive.Get()), SORVEL_OK);
    EXPECT_STREQ(SorvelArchiveGetMessage(archive.Get()), "");
}

// Stores through one lambda and loads through another, so the direction flags and the value show
// that Serialize was given a working archive both times.
TEST(ArchiveCTest, SerializeHandsTheStoreTheLayersArchiveInItsDirection) {
    bool bSawStoring = false;
    bool bSawLoading = false;
    CFaultingStore storing([&](CArchive& ar) {
        bSawStoring = ar.IsStoring();
        // The four bytes all differ and none is zero: a wrong byte order would show, and the
        // literal that the bytes are compared with is not cut short at a NUL.
        ar << uint32_t{0x04030201};
        // The result 1 reports success; a 0 here would come back as SORVEL_ERR_NO_MEMORY, as the
        // fault table shows.
        return 1;
    });
    CArchiveHandle saved;
    ASSERT_EQ(SorvelArchiveOpenMemory(saved.Out()), SORVEL_OK);
    ASSERT_EQ(SorvelArchiveSerialize(saved.Get(), storing.AsC()), SORVEL_OK);
    // The bytes can be asked for only after this close; before it SorvelArchiveGetBytes refuses
    // and returns null.
    ASSERT_EQ(SorvelArchiveClose(saved.Get()), SORVEL_OK);
    uint64_t nLength = 0;
    const uint8_t* pBytes = SorvelArchiveGetBytes(saved.Get(), &nLength);
    ASSERT_EQ(nLength, 4u);
    // The lowest byte comes first, so 0x04030201 is stored as 01 02 03 04.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pBytes), 4), "\x01\x02\x03\x04");

    uint32_t nRead = 0;
    CFaultingStore loading([&](CArchive& ar) {
        bSawLoading = ar.IsLoading();
        ar >> nRead;
        return 1;
    });
    CArchiveHandle loaded;
    // pBytes came from saved, which is declared before loaded and so is destroyed after it; the
    // bytes outlast the archive that reads them.
    ASSERT_EQ(SorvelArchiveOpenBytes(pBytes, nLength, loaded.Out()), SORVEL_OK);
    EXPECT_EQ(SorvelArchiveSerialize(loaded.Get(), loading.AsC()), SORVEL_OK);
    EXPECT_TRUE(bSawStoring);
    EXPECT_TRUE(bSawLoading);
    EXPECT_EQ(nRead, 0x04030201u);
    // One 32-bit read moves the position from 0 to 4, which shows that GetArchive returns the same
    // archive that the lambda read from.
    EXPECT_EQ(SorvelArchiveGetArchive(loaded.Get())->GetPosition(), 4u);
}

// The record reader for C hosts lists what loading would read, and its faults come back
// as the archive's code and words.
TEST(ArchiveCTest, TheRecordReaderListsAnImageAndReportsItsFaults) {
    CSorvel store;
    OVSorvel& slots = store;
    // The names are created out of alphabetical order, so that the listing's order can be told
    // from a sorted one, which would be a, b, c.
    for (const char* pszName : {"b", "a", "c"}) slots.CreateStream(pszName);
    // The writes go to the current stream, so "a" is selected first to make sure that the value
    // and the version land in it.
    slots.SelectStream("a");
    slots.WriteDWordA(0x0A0B0C0D);
    slots.SetStreamVersion(5);
    CArchiveHandle saved;
    ASSERT_EQ(SorvelArchiveOpenMemory(saved.Out()), SORVEL_OK);
    ASSERT_EQ(SorvelArchiveSerialize(saved.Get(), reinterpret_cast<OVSorvelC*>(&slots)), SORVEL_OK);
    ASSERT_EQ(SorvelArchiveClose(saved.Get()), SORVEL_OK);
    uint64_t nLength = 0;
    const uint8_t* pBytes = SorvelArchiveGetBytes(saved.Get(), &nLength);
    // The count takes 4 bytes. Each record has a length byte and a one-letter name (2), a version
    // (4), a size (4) and 64 bytes of data, which makes 74, so the image is 4 + 3 * 74 = 226
    // bytes. The data is 64 bytes even for "b" and "c", to which nothing was written.
    ASSERT_EQ(nLength, 4u + 3 * (2 + 4 + 4 + 64));

    CArchiveHandle loading;
    ASSERT_EQ(SorvelArchiveOpenBytes(pBytes, nLength, loading.Out()), SORVEL_OK);
    SorvelRecordReader* pReader = nullptr;
    ASSERT_EQ(SorvelRecordReaderOpen(loading.Get(), &pReader), SORVEL_OK);
    EXPECT_EQ(SorvelRecordReaderGetCount(pReader), 3u);
    EXPECT_EQ(SorvelRecordReaderIsCountNegative(pReader), 0);
    std::vector<std::string> names;
    SorvelRecordInfo info;
    int32_t nResult;
    // The assignment inside the condition keeps the code that ended the loop, so that the check
    // after it can tell the normal end from a fault.
    while ((nResult = SorvelRecordReaderNext(pReader, &info)) == SORVEL_OK) {
        // The name is taken by pointer and length, with no need for a terminator, and copied
        // because info is filled again by the next call.
        names.emplace_back(info.pName, info.nNameLength);
        EXPECT_EQ(info.nSize, 64u);
        // The data begins after the 2 bytes of the name and the 8 of version and size: a record at
        // offset 4 has its data at 14.
        EXPECT_EQ(info.nDataOffset, info.nOffset + 2 + 8);
        if (names.back() == "a") {
            EXPECT_EQ(info.nVersion, 5);
            uint8_t ab[4];
            uint32_t nGot = 0;
            // Reads 4 of the 64 bytes and then goes on to the next record, so the reader must skip
            // the unread 60 by itself.
            EXPECT_EQ(SorvelRecordReaderReadData(pReader, ab, 4, &nGot), SORVEL_OK);
            EXPECT_EQ(nGot, 4u);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(ab), 4), "\x0D\x0C\x0B\x0A");
        }
    }
    // Reaching the end is a result of its own and no fault, which is why the archive's error is
    // still SORVEL_OK below.
    EXPECT_EQ(nResult, SORVEL_END_OF_RECORDS);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "c"})) << "the directory's pre-order";
    EXPECT_EQ(SorvelArchiveGetError(loading.Get()), SORVEL_OK);
    SorvelRecordReaderFree(pReader);

    // Cut inside the second record's version.
    CArchiveHandle cut;
    // The first 78 bytes hold the count and the whole first record. Of the 3 left, two are the
    // name of "a" at 78 and 79 and one is the first byte of its version, so the fault is reported
    // at byte 80, where the version starts.
    ASSERT_EQ(SorvelArchiveOpenBytes(pBytes, 4 + 74 + 3, cut.Out()), SORVEL_OK);
    ASSERT_EQ(SorvelRecordReaderOpen(cut.Get(), &pReader), SORVEL_OK);
    EXPECT_EQ(SorvelRecordReaderNext(pReader, &info), SORVEL_OK);
    EXPECT_EQ(SorvelRecordReaderNext(pReader, &info), SORVEL_ERR_END_OF_DATA);
    EXPECT_STREQ(SorvelArchiveGetMessage(cut.Get()),
                 "the data ends inside the version of stream 'a' (at byte 80)");
    SorvelRecordReaderFree(pReader);

    // Misuse: a storing archive, no place for the handle or the record.
    CArchiveHandle storing;
    ASSERT_EQ(SorvelArchiveOpenMemory(storing.Out()), SORVEL_OK);
    // A memory archive is open for storing, and records can be read only from one that loads.
    EXPECT_EQ(SorvelRecordReaderOpen(storing.Get(), &pReader), SORVEL_ERR_MODE);
    // pReader still held the address of the reader freed above, so null here proves that a failed
    // open overwrites it. A caller may therefore free the pointer without asking whether the open
    // succeeded.
    EXPECT_EQ(pReader, nullptr);
    EXPECT_EQ(SorvelRecordReaderOpen(loading.Get(), nullptr), SORVEL_ERR_MISUSE);
    EXPECT_EQ(SorvelRecordReaderOpen(nullptr, &pReader), SORVEL_ERR_MISUSE);
    EXPECT_EQ(SorvelRecordReaderNext(nullptr, &info), SORVEL_ERR_MISUSE);
    uint8_t abData[4];
    // Starting at 9 makes the 0 below meaningful: the refused call must set the count itself.
    uint32_t nGot = 9;
    EXPECT_EQ(SorvelRecordReaderReadData(nullptr, abData, 4, &nGot), SORVEL_ERR_MISUSE);
    EXPECT_EQ(nGot, 0u);
    // Freeing null must do nothing, because ReadRecords and AtTheFirstRecord free their reader
    // even when the open failed.
    SorvelRecordReaderFree(nullptr);
}

// One record as a reader gives it, for comparing two readings.
struct RecordSeen {
    std::string strName;
    int32_t nVersion;
    uint32_t nSize;
    uint32_t nIndex;
    uint64_t nOffset;
    uint64_t nDataOffset;
    // Compares the offsets as well as the contents, so a listing must give the places that the
    // records have in the full image, although it holds no stream bytes.
    bool operator==(const RecordSeen& o) const {
        return strName == o.strName && nVersion == o.nVersion && nSize == o.nSize &&
               nIndex == o.nIndex && nOffset == o.nOffset && nDataOffset == o.nDataOffset;
    }
};

// Returns a value, so it can use only the EXPECT checks; the ASSERT ones need a void function. If
// the open fails, the reader stays null, Next answers SORVEL_ERR_MISUSE and the loop ends at once.
std::vector<RecordSeen> ReadRecords(SorvelArchive* pArchive) {
    std::vector<RecordSeen> records;
    SorvelRecordReader* pReader = nullptr;
    EXPECT_EQ(SorvelRecordReaderOpen(pArchive, &pReader), SORVEL_OK)
        << SorvelArchiveGetMessage(pArchive);
    SorvelRecordInfo info;
    int32_t nResult;
    while ((nResult = SorvelRecordReaderNext(pReader, &info)) == SORVEL_OK)
        records.push_back({std::string(info.pName, info.nNameLength), info.nVersion, info.nSize,
                           info.nIndex, info.nOffset, info.nDataOffset});
    EXPECT_EQ(nResult, SORVEL_END_OF_RECORDS) << SorvelArchiveGetMessage(pArchive);
    SorvelRecordReaderFree(pReader);
    return records;
}

// A listing reads as the store's whole image does, record for record, whether the
// streams' bytes went through the archive's buffer or straight to its file, and also
// when a long name went straight to the file as a stream's bytes do.
TEST(ArchiveCTest, AListingReadsAsTheWholeImage) {
    // The shapes are measured from the real buffer size, so they stay just below, at and above it
    // when that constant changes.
    const uint32_t kBuffer = CArchive::kDefaultBufferSize;
    struct Shape {
        const char* pszName;
        std::vector<std::pair<std::string, uint32_t>> streams;  // name, bytes to write
    };
    const std::vector<Shape> shapes = {
        {"empty", {}},
        {"small streams", {{"b", 4}, {"a", 300}, {"c", 0}}},
        {"streams around the buffer's size",
         {{"m", kBuffer - 100}, {"n", kBuffer}, {"o", kBuffer + 1}, {"p", 3 << 20}, {"q", 8}}},
        {"a name longer than the buffer",
         {{"big", 1 << 20}, {std::string(kBuffer + 10, 'x'), 16}, {"after", kBuffer * 2}}},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.pszName);
        CSorvel store;
        OVSorvel& slots = store;
        int32_t nVersion = 1;
        for (const auto& [strName, nBytes] : shape.streams) {
            slots.CreateStream(strName.c_str());
            // Each stream is filled with a byte of its own, 1 for the first and 2 for the second,
            // so neighbouring streams never hold the same data.
            std::vector<uint8_t> bytes(nBytes, static_cast<uint8_t>(nVersion));
            // An empty vector may give a null data pointer, so a stream of no bytes is created but
            // not written to.
            if (nBytes != 0) slots.WriteBytes(bytes.data(), nBytes);
            // The first stream gets version 2, the second 3 and so on, which makes mixed-up
            // records differ in their version too.
            slots.SetStreamVersion(++nVersion);
        }
        OVSorvelC* pStore = reinterpret_cast<OVSorvelC*>(&slots);

        CArchiveHandle saved;
        ASSERT_EQ(SorvelArchiveOpenMemory(saved.Out()), SORVEL_OK);
        ASSERT_EQ(SorvelArchiveSerialize(saved.Get(), pStore), SORVEL_OK);
        ASSERT_EQ(SorvelArchiveClose(saved.Get()), SORVEL_OK);
        uint64_t nLength = 0;
        const uint8_t* pBytes = SorvelArchiveGetBytes(saved.Get(), &nLength);
        CArchiveHandle whole;
        ASSERT_EQ(SorvelArchiveOpenBytes(pBytes, nLength, whole.Out()), SORVEL_OK);

        // Makes a stream current for the next line, which sets a version on whatever is selected.
        slots.SelectStream(shape.streams.empty() ? "" : shape.streams[0].first.c_str());
        slots.SetStreamVersion(slots.GetStreamVersion());  // modified again
        CArchiveHandle listing;
        ASSERT_EQ(SorvelArchiveOpenListing(pStore, listing.Out()), SORVEL_OK)
            << SorvelArchiveGetMessage(listing.Get());
        EXPECT_EQ(slots.IsModified(), 0) << "a listing is a save";
        std::vector<RecordSeen> expected = ReadRecords(whole.Get());
        // Without this count, two readings that both came back empty would compare equal and the
        // test would pass for the wrong reason.
        EXPECT_EQ(expected.size(), shape.streams.size());
        EXPECT_TRUE(ReadRecords(listing.Get()) == expected);
    }
}

// A listing has no stream bytes: what would read them refuses, in words that say why.
TEST(ArchiveCTest, AListingRefusesWhatNeedsTheStreamsBytes) {
    CSorvel store;
    OVSorvel& slots = store;
    slots.CreateStream("a");
    slots.WriteDWordA(7);
    OVSorvelC* pStore = reinterpret_cast<OVSorvelC*>(&slots);
    CArchiveHandle listing;
    ASSERT_EQ(SorvelArchiveOpenListing(pStore, listing.Out()), SORVEL_OK);
    SorvelRecordReader* pReader = nullptr;
    ASSERT_EQ(SorvelRecordReaderOpen(listing.Get(), &pReader), SORVEL_OK);
    SorvelRecordInfo info;
    ASSERT_EQ(SorvelRecordReaderNext(pReader, &info), SORVEL_OK);
    uint8_t ab[4];
    uint32_t nGot = 9;
    // Listing the record works and only its data is refused; the count must drop from 9 to 0 so
    // that a caller does not take stale bytes for data.
    EXPECT_EQ(SorvelRecordReaderReadData(pReader, ab, 4, &nGot), SORVEL_ERR_MISUSE);
    EXPECT_EQ(nGot, 0u);
    EXPECT_STREQ(SorvelArchiveGetMessage(listing.Get()),
                 "SorvelRecordReaderReadData: a listing holds no stream bytes: select the "
                 "stream and read it");
    SorvelRecordReaderFree(pReader);

    CSorvel other;
    EXPECT_EQ(SorvelArchiveSerialize(listing.Get(),
                                     reinterpret_cast<OVSorvelC*>(static_cast<OVSorvel*>(&other))),
              SORVEL_ERR_MISUSE);
    // The listed store does have a stream "a", so finding none here shows that the refused call
    // put nothing into the other store.
    EXPECT_EQ(static_cast<OVSorvel&>(other).SelectStream("a"), 0) << "nothing was loaded";
    EXPECT_EQ(SorvelArchiveGetArchive(listing.Get()), nullptr);
    uint64_t nLength = 5;
    EXPECT_EQ(SorvelArchiveGetBytes(listing.Get(), &nLength), nullptr);
    EXPECT_EQ(nLength, 0u);

    // A failed open still hands out a handle, since its words have to live somewhere, and the
    // caller must free that handle. With no place for a handle, as in the last call of this test,
    // only the code is left.
    SorvelArchive* pArchive = nullptr;
    EXPECT_EQ(SorvelArchiveOpenListing(nullptr, &pArchive), SORVEL_ERR_MISUSE);
    EXPECT_STREQ(SorvelArchiveGetMessage(pArchive), "SorvelArchiveOpenListing: the store is null");
    SorvelArchiveFree(pArchive);
    EXPECT_EQ(SorvelArchiveOpenListing(pStore, nullptr), SORVEL_ERR_MISUSE);
}

// A store whose save fails gives its fault's code and words, and no archive to read.
TEST(ArchiveCTest, AListingOfAStoreThatCannotSaveReportsWhy) {
    for (const FaultCase& fault : FaultCases()) {
        SCOPED_TRACE(fault.pszName);
        CFaultingStore store(fault.serialize);
        CArchiveHandle listing;
        int32_t nCode = SorvelArchiveOpenListing(store.AsC(), listing.Out());
        // The success row writes nothing to its archive, so there are no records to check after
        // the open.
        if (fault.nCode == SORVEL_OK) {
            EXPECT_EQ(nCode, SORVEL_OK);
            continue;
        }
        EXPECT_EQ(nCode, fault.nCode);
        // Two rows share this code. The one whose Serialize returns 0 gets words from the layer,
        // which speak of saving here and not of loading as in the table; the one that throws
        // bad_alloc keeps the table's words.
        if (fault.nCode == SORVEL_ERR_NO_MEMORY && fault.strMessage != "not enough memory")
            EXPECT_STREQ(SorvelArchiveGetMessage(listing.Get()),
                         "not enough memory to save the store");
        else
            EXPECT_EQ(SorvelArchiveGetMessage(listing.Get()), fault.strMessage);
        SorvelRecordReader* pReader = nullptr;
        EXPECT_EQ(SorvelRecordReaderOpen(listing.Get(), &pReader), SORVEL_ERR_MISUSE);
    }
}

// A store image of one stream "s", version 2, holding "ABCD".
const uint8_t kOneRecord[] = {1, 0, 0, 0, 1, 's', 2, 0, 0, 0, 4, 0, 0, 0, 'A', 'B', 'C', 'D'};

// The handle of an open that failed: its open was given no path.
void OpenFailed(CArchiveHandle& archive) {
    // The result is dropped because the caller wants only the handle that the failed open leaves
    // behind, on which later calls answer "the archive was never opened".
    SorvelArchiveOpenFile(nullptr, SORVEL_ARCHIVE_LOAD, archive.Out());
}

// A listing of a store that is gone by the time the listing is used.
void OpenListingOfAGoneStore(CArchiveHandle& archive) {
    // The store is destroyed on return, so whatever the listing still answers must come from its
    // own copy.
    CSorvel store;
    store.CreateStream("a");
    // The static_cast comes first because it moves the pointer to the OVSorvel part of the object;
    // reinterpret_cast alone would keep the address of the whole CSorvel.
    SorvelArchiveOpenListing(reinterpret_cast<OVSorvelC*>(static_cast<OVSorvel*>(&store)),
                             archive.Out());
}

// Opens archive over kOneRecord, or as a listing, and gives call a reader at the first
// record; SORVEL_ERR_FAILED when that could not be had.
int32_t AtTheFirstRecord(CArchiveHandle& archive, bool bListing,
                         const std::function<int32_t(SorvelRecordReader*)>& call) {
    if (bListing)
        OpenListingOfAGoneStore(archive);
    else
        SorvelArchiveOpenBytes(kOneRecord, sizeof kOneRecord, archive.Out());
    SorvelRecordReader* pReader = nullptr;
    SorvelRecordInfo info;
    // Starts as a code other than SORVEL_ERR_MISUSE, so a setup that fails cannot pass for the
    // misuse that the caller expects.
    int32_t nCode = SORVEL_ERR_FAILED;
    if (SorvelRecordReaderOpen(archive.Get(), &pReader) == SORVEL_OK &&
        SorvelRecordReaderNext(pReader, &info) == SORVEL_OK)
        nCode = call(pReader);
    // The reader goes before the result is checked; the words stay readable because they are kept
    // in the archive's handle, which belongs to the caller.
    SorvelRecordReaderFree(pReader);
    return nCode;
}

// Each misuse that leaves its words in a handle: misuse opens into the handle what the
// call needs, makes the call and returns its result code.
struct MisuseCase {
    const char* pszCall;
    // The handle comes from the loop that runs the cases and outlives the call, so that its error
    // and words can be read afterwards.
    std::function<int32_t(CArchiveHandle&)> misuse;
    const char* pszMessage;
};

TEST(ArchiveCTest, EveryMisuseWithAHandleNamesTheFunctionAndWhatWasWrong) {
    CSorvel store;
    OVSorvelC* pStore = reinterpret_cast<OVSorvelC*>(static_cast<OVSorvel*>(&store));
    const MisuseCase cases[] = {
        {"OpenBytes of null data",
         [](CArchiveHandle& a) { return SorvelArchiveOpenBytes(nullptr, 4, a.Out()); },
         "SorvelArchiveOpenBytes: the data is null but its length is 4"},
        {"OpenFile of a null path",
         [](CArchiveHandle& a) {
             return SorvelArchiveOpenFile(nullptr, SORVEL_ARCHIVE_STORE, a.Out());
         },
         "SorvelArchiveOpenFile: the path is null"},
        {"OpenFile in an unknown mode",
         [](CArchiveHandle& a) { return SorvelArchiveOpenFile("x.sv", 7, a.Out()); },
         "SorvelArchiveOpenFile: unknown archive mode 7 for 'x.sv' (SORVEL_ARCHIVE_STORE or "
         "SORVEL_ARCHIVE_LOAD)"},
        {"OpenListing of a null store",
         [](CArchiveHandle& a) { return SorvelArchiveOpenListing(nullptr, a.Out()); },
         "SorvelArchiveOpenListing: the store is null"},
        {"Serialize of a null store",
         [](CArchiveHandle& a) {
             // The archive is opened properly, so the null store is the only thing left to refuse.
             SorvelArchiveOpenMemory(a.Out());
             return SorvelArchiveSerialize(a.Get(), nullptr);
         },
         "SorvelArchiveSerialize: the store is null"},
        {"Serialize of a null store, on a disk archive: no path in front",
         [](CArchiveHandle& a) {
             // A fault during Serialize on a disk archive has the path in front, but a misuse
             // starts with the name of the function.
             SorvelArchiveOpenFile("/dev/null", SORVEL_ARCHIVE_LOAD, a.Out());
             return SorvelArchiveSerialize(a.Get(), nullptr);
         },
         "SorvelArchiveSerialize: the store is null"},
        {"Serialize on a failed open",
         [pStore](CArchiveHandle& a) {
             OpenFailed(a);
             return SorvelArchiveSerialize(a.Get(), pStore);
         },
         "SorvelArchiveSerialize: the archive was never opened"},
        {"Serialize on a listing",
         [pStore](CArchiveHandle& a) {
             OpenListingOfAGoneStore(a);
             return SorvelArchiveSerialize(a.Get(), pStore);
         },
         "SorvelArchiveSerialize: a listing holds no stream bytes to load: read its records"},
        {"Close on a failed open",
         [](CArchiveHandle& a) {
             OpenFailed(a);
             return SorvelArchiveClose(a.Get());
         },
         "SorvelArchiveClose: the archive was never opened"},
        {"GetBytes without a place for the length",
         [](CArchiveHandle& a) {
             SorvelArchiveOpenMemory(a.Out());
             SorvelArchiveClose(a.Get());
             // This function returns a pointer and no code, so a null is turned into the handle's
             // own error. An unexpected pointer becomes SORVEL_OK, which fails the check for
             // misuse in the loop.
             return SorvelArchiveGetBytes(a.Get(), nullptr) == nullptr
                        ? SorvelArchiveGetError(a.Get())
                        : SORVEL_OK;
         },
         "SorvelArchiveGetBytes: the place for the length is null"},
        {"GetBytes of an unclosed archive",
         [](CArchiveHandle& a) {
             uint64_t nLength = 0;
             SorvelArchiveOpenMemory(a.Out());
             // The archive is open and the place for the length is good, so only the missing close
             // can be the reason.
             return SorvelArchiveGetBytes(a.Get(), &nLength) == nullptr
                        ? SorvelArchiveGetError(a.Get())
                        : SORVEL_OK;
         },
         "SorvelArchiveGetBytes: only a memory archive that stored and was closed has bytes "
         "to give"},
        {"GetArchive on a failed open",
         [](CArchiveHandle& a) {
             OpenFailed(a);
             return SorvelArchiveGetArchive(a.Get()) == nullptr ? SorvelArchiveGetError(a.Get())
                                                                : SORVEL_OK;
         },
         "SorvelArchiveGetArchive: the archive was never opened"},
        {"GetArchive on a listing",
         [](CArchiveHandle& a) {
             OpenListingOfAGoneStore(a);
             return SorvelArchiveGetArchive(a.Get()) == nullptr ? SorvelArchiveGetError(a.Get())
                                                                : SORVEL_OK;
         },
         "SorvelArchiveGetArchive: a listing holds no stream bytes to load: read its records"},
        {"RecordReaderOpen without a place for the reader",
         [](CArchiveHandle& a) {
             SorvelArchiveOpenBytes(kOneRecord, sizeof kOneRecord, a.Out());
             return SorvelRecordReaderOpen(a.Get(), nullptr);
         },
         "SorvelRecordReaderOpen: the place for the reader is null"},
        {"RecordReaderOpen on a failed open",
         [](CArchiveHandle& a) {
             SorvelRecordReader* pReader = nullptr;
             OpenFailed(a);
             return SorvelRecordReaderOpen(a.Get(), &pReader);
         },
         "SorvelRecordReaderOpen: the archive was never opened"},
        {"RecordReaderNext without a place for the record",
         [](CArchiveHandle& a) {
             return AtTheFirstRecord(a, false, [](SorvelRecordReader* pReader) {
                 // The image has one record and it was already read, so the null place must be
                 // noticed before the end of the records is.
                 return SorvelRecordReaderNext(pReader, nullptr);
             });
         },
         "SorvelRecordReaderNext: the place for the record is null"},
        {"RecordReaderReadData without a place for the count",
         [](CArchiveHandle& a) {
             return AtTheFirstRecord(a, false, [](SorvelRecordReader* pReader) {
                 uint8_t ab[4];
                 return SorvelRecordReaderReadData(pReader, ab, 4, nullptr);
             });
         },
         "SorvelRecordReaderReadData: the place for the count is null"},
        {"RecordReaderReadData into a null buffer",
         [](CArchiveHandle& a) {
             return AtTheFirstRecord(a, false, [](SorvelRecordReader* pReader) {
                 uint32_t nGot = 0;
                 // The record still has its 4 bytes "ABCD" to give, so the refusal is about the
                 // null buffer and not about missing data.
                 return SorvelRecordReaderReadData(pReader, nullptr, 4, &nGot);
             });
         },
         "SorvelRecordReaderReadData: the buffer is null but its size is 4"},
        {"RecordReaderReadData on a listing",
         [](CArchiveHandle& a) {
             // The true asks for a listing of a destroyed store: its record can still be reached,
             // and only the read of its data is refused.
             return AtTheFirstRecord(a, true, [](SorvelRecordReader* pReader) {
                 uint8_t ab[4];
                 uint32_t nGot = 0;
                 return SorvelRecordReaderReadData(pReader, ab, 4, &nGot);
             });
         },
         "SorvelRecordReaderReadData: a listing holds no stream bytes: select the stream and "
         "read it"},
    };
    for (const MisuseCase& misuse : cases) {
        SCOPED_TRACE(misuse.pszCall);
        CArchiveHandle archive;
        // The code is checked twice, as the call's result and as what the handle kept, because a C
        // host may look at either one.
        EXPECT_EQ(misuse.misuse(archive), SORVEL_ERR_MISUSE);
        EXPECT_EQ(SorvelArchiveGetError(archive.Get()), SORVEL_ERR_MISUSE);
        EXPECT_STREQ(SorvelArchiveGetMessage(archive.Get()), misuse.pszMessage);
    }
}

}  // namespace
