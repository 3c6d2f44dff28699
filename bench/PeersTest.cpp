// The peer benchmarks' systems and table: every system reads back what it saved and its
// check notices a single byte changed in its file; a change persists that record and no
// other; lookups read every first value; and the table's ratio is the median of the
// repetitions' ratios, with targets judged on it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/Peer.h"
#include "bench/PeerData.h"
#include "bench/PeerRecord.h"
#include "bench/PeerTable.h"
#include "bench/StdioPeer.h"
#include "bench/StorePeer.h"
#if defined(SORVEL_BENCH_WITH_SQLITE)
#include "bench/SqlitePeer.h"
#endif
#if defined(SORVEL_BENCH_WITH_LMDB)
#include "bench/LmdbPeer.h"
#endif

namespace {

// The tests pick records by index up to 199, so kStreams must stay at 200 or more; kBytes must
// stay above 10, the offset of the byte that is changed.
constexpr uint32_t kStreams = 200;
constexpr uint32_t kBytes = 64;

// Each key has to match a branch of SetUp, or m_pPeer stays null, and also the peer's own GetKey;
// either mismatch fails the test at the end of SetUp.
std::vector<std::string> PeerKeys() {
    std::vector<std::string> keys = {"store", "floor"};
#if defined(SORVEL_BENCH_WITH_SQLITE)
    keys.push_back("sqlite_file");
    keys.push_back("sqlite_memory");
#endif
#if defined(SORVEL_BENCH_WITH_LMDB)
    keys.push_back("lmdb");
#endif
    return keys;
}

// Runs each test once per key, on a peer of its own in a fresh temporary folder. The bodies start
// with RemoveFiles and BuildAndSave, and Close the peer before reopening it: with Load where
// Compare follows, with Open where ChangeOne or LookUp follows.
class PeerTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        std::string strTemplate = (std::filesystem::temp_directory_path() / "sorvel-peer-XXXXXX");
        // mkdtemp replaces the six X in the string itself, so strTemplate holds the real folder
        // name only after this call.
        ASSERT_NE(mkdtemp(strTemplate.data()), nullptr);
        m_folder = strTemplate;
        const std::string& strKey = GetParam();
        std::string strBase = (m_folder / "peer").string();
        if (strKey == "store") {
            m_pPeer = std::make_unique<CStorePeer>(strBase);
            m_file = strBase;
        } else if (strKey == "floor") {
            m_pPeer = std::make_unique<CStdioPeer>(strBase);
            m_file = strBase;
        }
#if defined(SORVEL_BENCH_WITH_SQLITE)
        if (strKey == "sqlite_file" || strKey == "sqlite_memory") {
            m_pPeer = std::make_unique<CSqlitePeer>(
                strKey == "sqlite_file" ? CSqlitePeer::kFile : CSqlitePeer::kMemoryBackup, strBase);
            m_file = strBase;
        }
#endif
#if defined(SORVEL_BENCH_WITH_LMDB)
        if (strKey == "lmdb") {
            m_pPeer = std::make_unique<CLmdbPeer>(strBase);
            // LMDB's path is a folder in which it keeps the records in data.mdb, so the file to
            // change lies one level deeper than for the other peers.
            m_file = m_folder / "peer" / "data.mdb";
        }
#endif
        ASSERT_NE(m_pPeer, nullptr);
        ASSERT_EQ(m_pPeer->GetKey(), strKey);
    }
    void TearDown() override {
        // The peer goes before the folder, since its files lie in there. After a SetUp that
        // stopped early the pointer may be null, which reset accepts.
        m_pPeer.reset();
        std::filesystem::remove_all(m_folder);
    }

    // Changes byte nByte of the first place where the saved file holds record i's
    // bytes; false when it holds them nowhere.
    bool ChangeSavedByte(const CPeerData& data, size_t i, size_t nByte) {
        std::string strFile;
        {
            // The inner block closes the reader before the same path is opened for writing.
            std::ifstream in(m_file, std::ios::binary);
            strFile.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // The search needs the record's bytes to lie unbroken in the file. nByte counts from the
        // record's start and must be below data.GetSize(), or the change would hit something else.
        std::string strRecord(reinterpret_cast<const char*>(data.GetBytes(i)), data.GetSize());
        size_t nAt = strFile.find(strRecord);
        if (nAt == std::string::npos) return false;
        // XOR with a value other than zero gives a different byte whatever was there: 0x00 becomes
        // 0x5a, 0xff becomes 0xa5.
        strFile[nAt + nByte] = static_cast<char>(strFile[nAt + nByte] ^ 0x5a);
        std::ofstream out(m_file, std::ios::binary | std::ios::trunc);
        out.write(strFile.data(), static_cast<std::streamsize>(strFile.size()));
        return static_cast<bool>(out);
    }

    std::filesystem::path m_folder;
    std::filesystem::path m_file;  // where the peer keeps the records' bytes
    std::unique_ptr<OVPeer> m_pPeer;
};

TEST_P(PeerTest, ReadsBackWhatItSavedAndNoticesOneByteChangedInTheFile) {
    CPeerData data(kStreams, kBytes, true, 5);
    m_pPeer->RemoveFiles();
    m_pPeer->BuildAndSave(data);
    m_pPeer->Close();
    m_pPeer->Load();
    EXPECT_EQ(m_pPeer->Compare(data), "");
    m_pPeer->Close();

    // The file changes while the peer is closed, so the Load that follows has to bring the change
    // in from disk. The offset expected in the message counts within the record, not within the
    // file.
    ASSERT_TRUE(ChangeSavedByte(data, 7, 10));
    m_pPeer->Load();
    std::string strDiffers = m_pPeer->Compare(data);
    EXPECT_NE(strDiffers.find("'" + data.GetName(7) + "'"), std::string::npos) << strDiffers;
    EXPECT_NE(strDiffers.find("at byte 10"), std::string::npos) << strDiffers;
}

TEST_P(PeerTest, SavesAgainWhatItBuiltOrRefusesASaveItDoesNotHave) {
    CPeerData data(kStreams, kBytes, true, 6);
    m_pPeer->RemoveFiles();
    m_pPeer->BuildAndSave(data);
    if (!m_pPeer->HasSave()) {
        // Its build saved; a save of its own would be a second build, which the table
        // must not show as a save.
        EXPECT_THROW(m_pPeer->Save(), std::logic_error);
        return;
    }
    // With the files gone, Save has to write everything again from what the peer still holds since
    // BuildAndSave; otherwise the Load below could be reading the build's own files.
    m_pPeer->RemoveFiles();
    m_pPeer->Save();
    m_pPeer->Close();
    m_pPeer->Load();
    EXPECT_EQ(m_pPeer->Compare(data), "");
}

TEST_P(PeerTest, ChangeOnePersistsThatRecordAndNoOther) {
    CPeerData data(kStreams, kBytes, true, 7);
    m_pPeer->RemoveFiles();
    m_pPeer->BuildAndSave(data);
    m_pPeer->Close();
    m_pPeer->Open();
    CPeerData changed = data;
    std::vector<uint8_t> bytes(kBytes, 0xc3);
    // Only the copy changes. Matching it in full later also covers the 199 records left alone,
    // while data, which keeps the old version of record 42, must then be reported as different.
    changed.SetRecord(42, data.GetVersion(42) + 1, bytes.data());
    m_pPeer->ChangeOne(changed, 42);
    m_pPeer->Close();

    m_pPeer->Load();
    EXPECT_EQ(m_pPeer->Compare(changed), "");
    std::string strDiffers = m_pPeer->Compare(data);
    EXPECT_NE(strDiffers.find("'" + data.GetName(42) + "' has version"), std::string::npos)
        << strDiffers;
}

TEST_P(PeerTest, LooksUpTheFirstValueOfEachStreamAskedFor) {
    CPeerData data(kStreams, kBytes, true, 8);
    m_pPeer->RemoveFiles();
    m_pPeer->BuildAndSave(data);
    m_pPeer->Close();
    m_pPeer->Open();
    // 0 and 199 are the two ends of the range. 5 is asked for twice and counts twice, in the sum
    // and in nFound, which must be 6.
    std::vector<uint32_t> order = {0, 199, 5, 5, 100, 17};
    uint32_t nExpected = 0;
    for (uint32_t i : order) nExpected += data.GetFirstValue(i);
    uint64_t nFound = 0;
    EXPECT_EQ(m_pPeer->LookUp(data, order, &nFound), nExpected);
    EXPECT_EQ(nFound, order.size());
}

// The keys double as test names, for which gtest takes only letters, digits and underscores; a key
// with a dash would not do.
INSTANTIATE_TEST_SUITE_P(EverySystem, PeerTest, ::testing::ValuesIn(PeerKeys()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                             return param.param;
                         });

TEST(PeerDataTest, CompareNamesAStreamMissingUnknownOrReadTwice) {
    CPeerData data(3, 8, true, 9);
    using Records = std::vector<std::pair<std::string, CPeerRecord>>;
    // Builds the records anew for each case, so that damage done for one does not reach the next.
    auto ReadBack = [&] {
        Records records;
        for (size_t i = 0; i < 3; ++i)
            records.emplace_back(data.GetName(i),
                                 CPeerRecord(data.GetVersion(i), data.GetBytes(i), data.GetSize()));
        return records;
    };
    EXPECT_EQ(data.Compare(ReadBack()), "");

    Records missing = ReadBack();
    missing.pop_back();
    EXPECT_EQ(data.Compare(missing), "2 streams of the 3 written");
    Records twice = ReadBack();
    // Four records for three streams, here and in the next case, yet the text expected is about
    // the name: Compare has to report a bad name ahead of a wrong count.
    twice.emplace_back(data.GetName(0), CPeerRecord(data.GetVersion(0), data.GetBytes(0), 8));
    EXPECT_EQ(data.Compare(twice), "stream '" + data.GetName(0) + "' twice");
    Records unknown = ReadBack();
    unknown.emplace_back("stranger", CPeerRecord(1, data.GetBytes(0), 8));
    EXPECT_EQ(data.Compare(unknown), "a stream 'stranger' that was never written");
    Records shorter = ReadBack();
    // The first 4 bytes still agree with those written, so only a check of the size can notice
    // this.
    shorter[1].second.m_nSize = 4;
    EXPECT_EQ(data.Compare(shorter), "stream '" + data.GetName(1) + "' has 4 bytes, not 8");
}

TEST(PeerTableTest, TheRatioIsTheMedianOfTheRepetitionsRatiosAndTargetsJudgeIt) {
    CPeerTable table;
    table.AddColumn({"LMDB", "lmdb"});
    table.AddRow({"build", "BM_Build"});
    table.AddTarget({"BM_Build", "lmdb", 1.5});
    table.AddTarget({"BM_Build", "lmdb", 0.9});
    table.AddTarget({"BM_Absent", "lmdb", 2.0});
    // Ratios 1, 2 and 0.5: their median is 1, while the medians' ratio would be 20 / 10.
    table.AddRun("BM_Build", {{"store_ns", 10e6}, {"lmdb_ns", 10e6}});
    table.AddRun("BM_Build", {{"store_ns", 20e6}, {"lmdb_ns", 10e6}});
    table.AddRun("BM_Build", {{"store_ns", 30e6}, {"lmdb_ns", 60e6}});
    std::ostringstream out;
    // The two missed are the bound of 0.90, which 1.00 exceeds, and BM_Absent, which has no run to
    // judge; 1.00 is within 1.50.
    EXPECT_EQ(table.Print(out), 2);
    std::string strText = out.str();
    EXPECT_NE(strText.find("20.0 ms      10.0 ms    1.00"), std::string::npos) << strText;
    EXPECT_NE(strText.find("1.00  <= 1.50  met"), std::string::npos) << strText;
    EXPECT_NE(strText.find("1.00  <= 0.90  MISSED"), std::string::npos) << strText;
    EXPECT_NE(strText.find("no figures: BM_Absent did not run"), std::string::npos) << strText;
    EXPECT_NE(strText.find("2 of 3 peer targets missed"), std::string::npos) << strText;
}

}  // namespace
