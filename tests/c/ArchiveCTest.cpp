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

#include <unistd.h>

#include "sorvel/archive_c.h"
#include "tests/c/ArchiveHandle.h"
#include "tests/c/FaultingStore.h"

namespace {

struct FaultCase {
    const char* pszName;
    std::function<int32_t(CArchive&)> serialize;
    int32_t nCode;
    std::string strMessage;  // the words for a memory archive
    bool bNamesFile;         // a file archive puts its path in front of the words
};

const std::vector<FaultCase>& FaultCases() {
    static const std::vector<FaultCase> cases = {
        {"end of data",
         [](CArchive&) -> int32_t {
             throw CArchiveException(CArchiveException::endOfFile, 12, "the size of stream 'q'");
         },
         SORVEL_ERR_END_OF_DATA, "the data ends inside the size of stream 'q' (at byte 12)", true},
        {"bad format",
         [](CArchive&) -> int32_t {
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
    return cases;
}

// Serializes a faulting store through the archive; nothing may escape the call.
int32_t SerializeFaulting(SorvelArchive* pArchive, const FaultCase& fault) {
    CFaultingStore store(fault.serialize);
    int32_t nCode = -1;
    EXPECT_NO_THROW(nCode = SorvelArchiveSerialize(pArchive, store.AsC())) << fault.pszName;
    return nCode;
}

TEST(ArchiveCTest, EveryFaultOfSerializeBecomesItsCodeAndWords) {
    for (const FaultCase& fault : FaultCases()) {
        SCOPED_TRACE(fault.pszName);
        CArchiveHandle archive;
        ASSERT_EQ(SorvelArchiveOpenMemory(archive.Out()), SORVEL_OK);
        EXPECT_EQ(SerializeFaulting(archive.Get(), fault), fault.nCode);
        EXPECT_EQ(SorvelArchiveGetError(archive.Get()), fault.nCode);
        EXPECT_EQ(SorvelArchiveGetMessage(archive.Get()), fault.strMessage);
    }
}

TEST(ArchiveCTest, AFileArchivePutsItsPathBeforeWordsThatLackIt) {
    char szDir[] = "/tmp/sorvel-archive-c-XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    const std::string strPath = std::string(szDir) + "/store.sv";
    for (const FaultCase& fault : FaultCases()) {
        SCOPED_TRACE(fault.pszName);
        CArchiveHandle archive;
        ASSERT_EQ(SorvelArchiveOpenFile(strPath.c_str(), SORVEL_ARCHIVE_STORE, archive.Out()),
                  SORVEL_OK)
            << SorvelArchiveGetMessage(archive.Get());
        EXPECT_EQ(SerializeFaulting(archive.Get(), fault), fault.nCode);
        std::string strExpected =
            fault.bNamesFile ? "'" + strPath + "': " + fault.strMessage : fault.strMessage;
        EXPECT_EQ(SorvelArchiveGetMessage(archive.Get()), strExpected);
    }
    unlink(strPath.c_str());
    rmdir(szDir);
}

TEST(ArchiveCTest, ASuccessClearsTheLastFault) {
    CArchiveHandle archive;
    ASSERT_EQ(SorvelArchiveOpenMemory(archive.Out()), SORVEL_OK);
    EXPECT_EQ(SerializeFaulting(archive.Get(), FaultCases().front()), SORVEL_ERR_END_OF_DATA);
    EXPECT_EQ(SerializeFaulting(archive.Get(), FaultCases().back()), SORVEL_OK);
    EXPECT_EQ(SorvelArchiveGetError(archive.Get()), SORVEL_OK);
    EXPECT_STREQ(SorvelArchiveGetMessage(archive.Get()), "");
}

TEST(ArchiveCTest, SerializeHandsTheStoreTheLayersArchiveInItsDirection) {
    bool bSawStoring = false;
    bool bSawLoading = false;
    CFaultingStore storing([&](CArchive& ar) {
        bSawStoring = ar.IsStoring();
        ar << uint32_t{0x04030201};
        return 1;
    });
    CArchiveHandle saved;
    ASSERT_EQ(SorvelArchiveOpenMemory(saved.Out()), SORVEL_OK);
    ASSERT_EQ(SorvelArchiveSerialize(saved.Get(), storing.AsC()), SORVEL_OK);
    ASSERT_EQ(SorvelArchiveClose(saved.Get()), SORVEL_OK);
    uint64_t nLength = 0;
    const uint8_t* pBytes = SorvelArchiveGetBytes(saved.Get(), &nLength);
    ASSERT_EQ(nLength, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pBytes), 4), "\x01\x02\x03\x04");

    uint32_t nRead = 0;
    CFaultingStore loading([&](CArchive& ar) {
        bSawLoading = ar.IsLoading();
        ar >> nRead;
        return 1;
    });
    CArchiveHandle loaded;
    ASSERT_EQ(SorvelArchiveOpenBytes(pBytes, nLength, loaded.Out()), SORVEL_OK);
    EXPECT_EQ(SorvelArchiveSerialize(loaded.Get(), loading.AsC()), SORVEL_OK);
    EXPECT_TRUE(bSawStoring);
    EXPECT_TRUE(bSawLoading);
    EXPECT_EQ(nRead, 0x04030201u);
    EXPECT_EQ(SorvelArchiveGetArchive(loaded.Get())->GetPosition(), 4u);
}

}  // namespace
