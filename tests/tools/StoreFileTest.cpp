/*
 * Exercises CStoreFile from loading and putting streams to saving and transferring them, with real
 * stores made by the module under test. Images built by CImageBuilder go into a scratch folder, a
 * CStoreFile loads or changes them, and the result is judged by the bytes on disk or by the
 * store's serialized image. Failures are compared as the text of a CToolError, together with a
 * check that the old file or the store is as it was. The transfer tests compare a destination
 * first with outcomes written out by hand, then with what the module's own merge and copy produce.
 */
#include "tools/files/StoreFile.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <valgrind/valgrind.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/ModuleLoader.h"
#include "sorvel/MemFile.h"
#include "sorvel/StoreFormat.h"
#include "tests/support/ImageBuilder.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/ScratchDir.h"
#include "tests/tools/FailingFile.h"
#include "tools/analysis/NameOrder.h"
#include "tools/analysis/StoreFileReader.h"
#include "tools/text/ToolError.h"

namespace {

// The stores of a test come from the one module loaded here. The files and store handles are
// locals of the test bodies, so they are gone before the loader is destroyed with the fixture.
class StoreFileTest : public ::testing::Test {
protected:
    StoreFileTest() : m_loader(SORVEL_TEST_MODULE_PATH) {}

    // A fault in the file leaves as a CToolError before anything is returned, so this can be
    // called inside ErrorOf.
    std::unique_ptr<CStoreFile> Loaded(const std::string& strPath) {
        auto pFile = std::make_unique<CStoreFile>(m_loader, strPath);
        pFile->Load();
        return pFile;
    }
    static void Put(CStoreFile& file, const std::string& strName, int32_t nVersion,
                    const std::string& strBytes) {
        file.PutStream(strName, nVersion, reinterpret_cast<const uint8_t*>(strBytes.data()),
                       static_cast<uint32_t>(strBytes.size()));
    }
    // The stream's bytes as the store would save them.
    static std::string StreamOf(const CStoreFile& file, const std::string& strName) {
        // Looks at a stream from outside: the store is serialized into memory and the image is
        // scanned for the name. What a test compares is thus what a save would write, not what the
        // store's own read methods say.
        CMemFile image;
        {
            CArchive ar(&image, CArchive::store);
            file.GetStore().Serialize(ar);
            // The archive buffers what it is given, and closing it brings the last of it into the
            // image. The image's data and length must not be taken before that.
            ar.Close();
        }
        // After the writing, the first file stands at its end, and a reader begins where the file
        // it is given stands. A second file over the same bytes starts at byte 0.
        CMemFile copy(image.GetData(), image.GetLength());
        CStoreFileReader reader(copy, "image");
        std::string strBytes = "(none)";
        // Cuts the name at its first 0 byte. That loses nothing for the match, as names are
        // compared up to that byte anyway: "x" finds a record named 'x\0z'.
        const CString strWanted(strName.c_str());
        reader.Scan([&](const CRecordHeader& header) {
            if (!CNameOrder::Same(header.m_strName, strWanted)) return true;
            // A stream that is there but empty becomes "", which keeps it apart from the "(none)"
            // of a missing one. There is no first byte to read into in that case, so the read is
            // skipped.
            strBytes.assign(header.m_nSize, '\0');
            if (!strBytes.empty()) reader.ReadData(&strBytes[0], header.m_nSize);
            return true;
        });
        return strBytes;
    }
    // Runs the action and returns the message of the CToolError it raises. Exceptions of other
    // types are not caught and fail the test.
    static std::string ErrorOf(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const CToolError& e) {
            return e.what();
        }
        return "(no error)";
    }

    CModuleLoader m_loader;
    CScratchDir m_dir;
};

TEST_F(StoreFileTest, AStreamHoldsExactlyTheBytesPutAndTheFileIsItsImage) {
    const std::string strPath = m_dir / "s.sv";
    {
        // The file does not exist yet and is not loaded, so the store starts out empty and Save
        // makes the file.
        CStoreFile file(m_loader, strPath);
        Put(file, "alpha", 3, "xyz");
        Put(file, "empty", 1, "");
        EXPECT_EQ(StreamOf(file, "alpha"), "xyz");
        EXPECT_EQ(StreamOf(file, "empty"), "");
        EXPECT_EQ(StreamOf(file, "missing"), "(none)");
        file.Save();
    }
    // One record per stream in the directory's order, each exactly as put.
    EXPECT_EQ(CScratchDir::ReadFile(strPath),
              CImageBuilder().Add("alpha", 3, "xyz").Add("empty", 1, "").String());
    std::unique_ptr<CStoreFile> pLoaded = Loaded(strPath);
    EXPECT_EQ(StreamOf(*pLoaded, "alpha"), "xyz");
    EXPECT_EQ(pLoaded->GetVersion("alpha"), 3);
    // A missing stream has version -1 here, while StreamOf tells it from an empty one by its text.
    EXPECT_EQ(pLoaded->GetVersion("missing"), -1);
    EXPECT_EQ(StreamOf(*pLoaded, "empty"), "");
    EXPECT_TRUE(pLoaded->GetDuplicates().empty());
    // The length is known from the loading: 4 bytes for the count, 17 for 'alpha' and 14 for
    // 'empty', 35 in all.
    EXPECT_EQ(pLoaded->GetFileLength(), CScratchDir::ReadFile(strPath).size());
}

TEST_F(StoreFileTest, PuttingAgainReplacesTheBytesWhateverTheirSize) {
    CStoreFile file(m_loader, m_dir / "s.sv");
    // From 200 bytes down to 5: if the second put wrote over the first without cutting the stream,
    // 195 old bytes would follow "short".
    Put(file, "s", 1, std::string(200, 'a'));
    Put(file, "s", 4, "short");
    EXPECT_EQ(StreamOf(file, "s"), "short");
    EXPECT_EQ(file.GetVersion("s"), 4);
}

TEST_F(StoreFileTest, LoadingTakesTheLaterOfTwoRecordsOfOneNameAndTellsOfThem) {
    const std::string strPath = m_dir / "dup.sv";
    // Names compare up to their first 0 byte, as the store's directory compares them.
    CScratchDir::WriteFile(strPath, CImageBuilder()
                                        .Add("x", 1, "first")
                                        .Add("y", 1, "")
                                        .Add(std::string("x\0z", 3), 2, "second!")
                                        .String());
    std::unique_ptr<CStoreFile> pFile = Loaded(strPath);
    EXPECT_EQ(StreamOf(*pFile, "x"), "second!");
    EXPECT_EQ(pFile->GetVersion("x"), 2);
    EXPECT_EQ(StreamOf(*pFile, "y"), "");
    // One entry for the name that two records share; 'y' occurs once and is not listed. The entry
    // holds both records in file order, by their indexes 0 and 2, which the message below calls
    // records 1 and 3.
    ASSERT_EQ(pFile->GetDuplicates().size(), 1u);
    ASSERT_EQ(pFile->GetDuplicates()[0].m_records.size(), 2u);
    EXPECT_EQ(pFile->GetDuplicates()[0].m_records[0].m_nIndex, 0u);
    EXPECT_EQ(pFile->GetDuplicates()[0].m_records[1].m_nIndex, 2u);

    // Told to refuse them, it raises before the store changes.
    CStoreFile refusing(m_loader, strPath);
    // Put in before the load is tried, so that a load which emptied the store before refusing
    // would be noticed. The second record starts at byte 29: 4 for the count, 15 for the first 'x'
    // and 10 for 'y'.
    Put(refusing, "mine", 1, "m");
    EXPECT_EQ(ErrorOf([&] { refusing.Load(CStoreFile::EDuplicates::refuse); }),
              strPath +
                  ": records 1 ('x') at byte 4 and 3 ('x\\x00z') at byte 29 name one stream, "
                  "since names compare up to their first 0 byte; loading would keep only record "
                  "3, so no file was changed (--keep-later changes it keeping only record 3)");
    EXPECT_EQ(StreamOf(refusing, "x"), "(none)");
    EXPECT_EQ(StreamOf(refusing, "mine"), "m");
}

TEST_F(StoreFileTest, ACorruptFileIsRefusedBeforeTheStoreAllocatesForIt) {
    const std::string strPath = m_dir / "bad.sv";
    // A size of 2 GiB that the file does not back: the store would allocate it whole.
    CScratchDir::WriteFile(
        strPath, CImageBuilder().AddWithSize("big", 1, 0x7FFFFFFF, {'a', 'b', 'c'}).String());
    // The bytes of 'big' would begin at 16, after the count, a name field of 4 bytes, the version
    // and the size. The message is the one that a scan of the file gives, with the path before it.
    EXPECT_EQ(ErrorOf([&] { Loaded(strPath); }),
              strPath + ": the data ends inside the bytes of stream 'big' (at byte 16)");
}

TEST_F(StoreFileTest, ASaveThatFailsPartWayLeavesTheOldFileAndNoDebris) {
    const std::string strPath = m_dir / "s.sv";
    const std::string strOld = CImageBuilder().Add("keep", 1, "old bytes").String();
    CScratchDir::WriteFile(strPath, strOld);
    // Different points at which writing breaks off, all below the 1038 bytes that the whole image
    // would take: 26 for the count and 'keep', 1012 for 'new'. The file is loaded anew each time,
    // which also shows that the failure before left it readable.
    for (uint64_t nPass : {0u, 3u, 20u, 500u}) {
        std::unique_ptr<CStoreFile> pFile = Loaded(strPath);
        Put(*pFile, "new", 1, std::string(1000, 'n'));
        std::string strTemp;
        // The filter is handed the temporary file that Save writes to, and the file it returns
        // takes the writes instead. The path is noted here because the test cannot foresee the
        // temporary file's name.
        pFile->SetSinkFilter([&](CFile& temporary) {
            strTemp = temporary.GetFilePath();
            return std::make_unique<CFailingFile>(temporary, nPass);
        });
        std::string strError = ErrorOf([&] { pFile->Save(); });
        // The expected text is put together after the save has run, since strTemp is empty until
        // the filter is called.
        EXPECT_EQ(strError, strPath + ": not saved: cannot write to '" + strTemp +
                                "': No space left on device; the file is unchanged")
            << nPass;
        EXPECT_EQ(CScratchDir::ReadFile(strPath), strOld) << nPass;
        // The folder holds the old file and nothing else, so the temporary file was removed.
        EXPECT_EQ(m_dir.List(), std::vector<std::string>{"s.sv"}) << nPass;
    }
}

TEST_F(StoreFileTest, AFailedSaveOfANewFileMakesNoFile) {
    CStoreFile file(m_loader, m_dir / "new.sv");
    Put(file, "a", 1, "abc");
    file.SetSinkFilter(
        [](CFile& temporary) { return std::make_unique<CFailingFile>(temporary, 2); });
    // With no earlier file to speak of, the message ends differently from the "the file is
    // unchanged" of a save over an existing one.
    EXPECT_NE(ErrorOf([&] { file.Save(); }).find("; no file was made"), std::string::npos);
    EXPECT_TRUE(m_dir.List().empty());
}

// What a transfer did, stream by stream.
std::vector<CTransferOutcome> TransferInto(CStoreFile& dest, const std::string& strSource,
                                           CStoreFile::ETransfer eTransfer,
                                           CStoreFile::EDuplicates eDuplicates) {
    // Opened by path, so the source is read from disk again on each call, and the reader lives
    // until the transfer is done.
    CStoreFileReader reader(strSource);
    // One outcome for each stream that the transfer reports, in the order reported; the order is
    // part of what the tests check.
    std::vector<CTransferOutcome> outcomes;
    dest.TransferFrom(reader, eTransfer, eDuplicates,
                      [&](const CTransferOutcome& outcome) { outcomes.push_back(outcome); });
    return outcomes;
}

// A stream is carried when the sender's version is at least the receiver's: 'a' with 3 against 2,
// and 'e' with 2 against 2, but not 'b' with 4 against 5. A stream that the destination lacks is
// first made there with version 1. So 'c' with version 1 is carried, while 'd' with version 0 is
// made and then left as it was made.
TEST_F(StoreFileTest, MergeForeseesEveryStreamUnderTheVersionRule) {
    const std::string strDest = m_dir / "dest.sv", strSource = m_dir / "source.sv";
    CScratchDir::WriteFile(strDest,
                           CImageBuilder().Add("a", 2, "dest a").Add("b", 5, "dest b").String());
    CScratchDir::WriteFile(strSource, CImageBuilder()
                                          .Add("b", 4, "source b")
                                          .Add("a", 3, "source a")
                                          .Add("c", 1, "source c")
                                          .Add("d", 0, "source d")
                                          .Add("e", 2, "source e")
                                          .String());
    // Merge and copy go different ways through the module but must follow the same version rule,
    // so one table serves for both.
    for (auto eTransfer : {CStoreFile::ETransfer::merge, CStoreFile::ETransfer::copy}) {
        SCOPED_TRACE(eTransfer == CStoreFile::ETransfer::merge ? "merge" : "copy");
        std::unique_ptr<CStoreFile> pDest = Loaded(strDest);
        // Put into the loaded store and not into its file, so the transfer has to compare with
        // what the store holds now. Judged by the file, 'e' would count as new.
        Put(*pDest, "e", 2, "dest e");
        std::vector<CTransferOutcome> outcomes =
            TransferInto(*pDest, strSource, eTransfer, CStoreFile::EDuplicates::refuse);

        const struct {
            const char* pszName;
            bool bNew;
            bool bCarried;
            int32_t nSender;
            int32_t nReceiver;
            int32_t nVersionAfter;
        } expected[] = {
            {"b", false, false, 4, 5, 5}, {"a", false, true, 3, 2, 3}, {"c", true, true, 1, 1, 1},
            {"d", true, false, 0, 1, 1},  {"e", false, true, 2, 2, 2},
        };
        ASSERT_EQ(outcomes.size(), 5u);
        for (size_t i = 0; i < outcomes.size(); ++i) {
            const auto& e = expected[i];
            EXPECT_EQ(outcomes[i].m_strName, e.pszName) << "in the source's file order";
            EXPECT_EQ(outcomes[i].m_bNew, e.bNew) << e.pszName;
            EXPECT_EQ(outcomes[i].m_bCarried, e.bCarried) << e.pszName;
            EXPECT_EQ(outcomes[i].m_nSenderVersion, e.nSender) << e.pszName;
            EXPECT_EQ(outcomes[i].m_nReceiverVersion, e.nReceiver) << e.pszName;
            EXPECT_EQ(pDest->GetVersion(e.pszName), e.nVersionAfter) << e.pszName;
        }
        EXPECT_EQ(StreamOf(*pDest, "b"), "dest b");
        EXPECT_EQ(StreamOf(*pDest, "a"), "source a");
        EXPECT_EQ(StreamOf(*pDest, "c"), "source c");
        EXPECT_EQ(StreamOf(*pDest, "d"), std::string(64, '\0'))
            << "made new, and nothing carried into it";
        EXPECT_EQ(StreamOf(*pDest, "e"), "source e") << "equal versions are carried over";
    }
}

// The sender is carried a run of records at a time: a record that a later one replaces
// ends a run and is not carried, and a large record makes a run of its own.
TEST_F(StoreFileTest, ATransferCarriesTheKeptRecordsInRunsInFileOrder) {
    const std::string strDest = m_dir / "dest.sv", strSource = m_dir / "source.sv";
    // 17 MiB, enough for this record to be carried alone and so to split the records around it
    // into separate runs.
    const std::string strLarge(17 * 1024 * 1024, 'L');
    CScratchDir::WriteFile(strDest, CImageBuilder().Add("x", 4, "dest x").String());
    // The first 'x' is replaced by the later one and drops out. That leaves three runs: 'a', then
    // 'large', then 'x' and 'z' together.
    CScratchDir::WriteFile(strSource, CImageBuilder()
                                          .Add("x", 9, "dropped x")
                                          .Add("a", 1, "source a")
                                          .Add("large", 1, strLarge)
                                          .Add("x", 3, "kept x")
                                          .Add("z", 1, "source z")
                                          .String());
    std::unique_ptr<CStoreFile> pDest = Loaded(strDest);
    // The refusal names records 1 and 4. The text after the second offset is left out of the
    // check, as that offset depends on the size of the large record.
    EXPECT_NE(ErrorOf([&] {
                  TransferInto(*pDest, strSource, CStoreFile::ETransfer::merge,
                               CStoreFile::EDuplicates::refuse);
              }).find(": records 1 ('x') at byte 4 and 4 ('x') at byte "),
              std::string::npos);
    EXPECT_EQ(StreamOf(*pDest, "a"), "(none)") << "refused before anything was carried";

    std::vector<CTransferOutcome> outcomes = TransferInto(
        *pDest, strSource, CStoreFile::ETransfer::merge, CStoreFile::EDuplicates::load);
    std::vector<std::string> names;
    for (const CTransferOutcome& outcome : outcomes) names.push_back(outcome.m_strName);
    // 'x' appears once, at the place of the record that is kept, after 'large' and not at the
    // front where the dropped one stood.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "large", "x", "z"}));
    EXPECT_FALSE(outcomes[2].m_bCarried) << "version 3 of x, not the dropped 9, meets 4";
    EXPECT_EQ(StreamOf(*pDest, "x"), "dest x");
    EXPECT_EQ(pDest->GetVersion("x"), 4);
    EXPECT_EQ(StreamOf(*pDest, "a"), "source a");
    // Compared inside EXPECT_TRUE so that a failure does not print 17 MiB.
    EXPECT_TRUE(StreamOf(*pDest, "large") == strLarge);
    EXPECT_EQ(StreamOf(*pDest, "z"), "source z");
}

// The store's image as it would save it: its streams in the directory's pre-order, which
// also tells the directory's shape.
std::string ImageOf(OVSorvel& store) {
    CMemFile image;
    CArchive ar(&image, CArchive::store);
    store.Serialize(ar);
    // Closing the archive moves its buffered bytes into the image, so this comes before the data
    // is read out.
    ar.Close();
    return std::string(reinterpret_cast<const char*>(image.GetData()), image.GetLength());
}

// Whatever way a record is carried (in a run, alone into a new stream, alone over a
// stream the destination holds), the destination ends as the module's own transfer of
// each run leaves it: streams, bytes, versions, the directory's shape, the modified flag.
TEST_F(StoreFileTest, ATransferLeavesTheDestinationAsTheModulesTransferOfEachRunDoes) {
    // A record as data, from which the test builds two things: the source file for the transfer,
    // and the small images that the module's own transfer is given run by run.
    struct CRecord {
        std::string strName;
        int32_t nVersion;
        std::string bytes;
    };
    using CRun = std::vector<CRecord>;
    // Two names that count as one, since they are the same up to the 0 byte, but that can be told
    // apart in the image. This shows whether a stream that is written over keeps the destination's
    // name.
    const std::string strZeroInDest("a\0k", 3), strZeroInSource("a\0q", 3);
    // A perfect tree d(b(a, c), f(e, g)), whose root a removal and insertion would move.
    const std::string strDest = m_dir / "dest.sv";
    // The records are listed level by level, so loading them in this order gives the perfect tree
    // without any need to move a node.
    CScratchDir::WriteFile(strDest, CImageBuilder()
                                        .Add("d", 3, "dest d")
                                        .Add("b", 2, "dest b")
                                        .Add("f", 1, "dest f")
                                        .Add(strZeroInDest, 1, "dest a")
                                        .Add("c", 5, "dest c")
                                        .Add("e", 4, "dest e")
                                        .Add("g", 2, "dest g")
                                        .String());
    // Within a case a name belongs to one run. Used in two, its earlier record would itself be
    // dropped as a duplicate, and the expected side, which carries each run in full, would no
    // longer match.
    const struct {
        const char* pszLabel;
        std::vector<CRun> runs;
    } cases[] = {
        {"every case alone, then a run",
         {{{"d", 5, "source d"}},                // over a stream held, carried
          {{"b", 1, "source b"}},                // over a stream held, not carried
          {{"n", 2, "source n"}},                // new, carried
          {{"z", 0, "source z"}},                // new, not carried: a new stream's 64 zero bytes
          {{"e", 4, ""}},                        // over a stream held at the same version, empty
          {{"m", 3, ""}},                        // new and empty
          {{strZeroInSource, 7, "s a"}},         // over 'a\0k', which keeps its name
          {{std::string("p\0r", 3), 1, "s p"}},  // new, named 'p'
          {{"g", 9, "source g"}, {"h", 1, "source h"}, {"c", 1, "source c"}}}},
        // Nothing is carried: a copy leaves the flag as loading left it, a merge sets it.
        {"nothing carried", {{{"b", 1, "source b"}}, {{"c", 4, "source c"}}}},
        // The last record is loaded into a new stream, which must not clear the flag.
        {"a new stream last", {{{"b", 1, "source b"}}, {{"n", 1, "source n"}}}},
    };
    for (const auto& c : cases) {
        // Each run after the first follows a record that its first record replaces.
        CImageBuilder source;
        for (const CRun& run : c.runs) {
            // A record of the same name comes later, so this one is dropped and ends the run
            // before it. Version 99 is above the others used here, so if it were carried after
            // all, the stream would end with the wrong version or bytes.
            if (&run != &c.runs.front()) source.Add(run.front().strName, 99, "replaced");
            for (const CRecord& record : run)
                source.Add(record.strName, record.nVersion, record.bytes);
        }
        const std::string strSource = m_dir / "source.sv";
        CScratchDir::WriteFile(strSource, source.String());
        for (auto eTransfer : {CStoreFile::ETransfer::merge, CStoreFile::ETransfer::copy}) {
            SCOPED_TRACE(std::string(c.pszLabel) +
                         (eTransfer == CStoreFile::ETransfer::merge ? ", merge" : ", copy"));
            std::unique_ptr<CStoreFile> pDest = Loaded(strDest);
            // Duplicates have to be allowed: the records with version 99 make the source one that
            // a refusing transfer would reject.
            TransferInto(*pDest, strSource, eTransfer, CStoreFile::EDuplicates::load);

            // The expected side starts from the same file and is driven through the module
            // directly, without the transfer code that is being checked.
            std::unique_ptr<CStoreFile> pExpected = Loaded(strDest);
            OVSorvel& expected = pExpected->GetStore();
            for (const CRun& run : c.runs) {
                CImageBuilder image;
                for (const CRecord& record : run)
                    image.Add(record.strName, record.nVersion, record.bytes);
                const std::string strImage = image.String();
                CMemFile file(reinterpret_cast<const uint8_t*>(strImage.data()), strImage.size());
                // A fresh sender for each run, holding that run's records and nothing of the runs
                // before. This is the state that the carried record or records must be equivalent
                // to.
                CStoreHandle sender = m_loader.CreateStore();
                CArchive ar(&file, CArchive::load);
                ASSERT_EQ(sender->Serialize(ar), 1);
                // The two calls run from opposite ends: a merge is asked of the receiver, a copy
                // of the sender. In both cases the expected store is the one that changes.
                if (eTransfer == CStoreFile::ETransfer::merge)
                    expected.MergeFrom(sender.Get());
                else
                    sender->CopyTo(&expected);
            }
            // The flags are compared before ImageOf serializes the stores, so that storing them
            // can have no influence on the result.
            EXPECT_EQ(pDest->GetStore().IsModified(), expected.IsModified());
            // The image is in pre-order, so this one comparison covers names, versions, bytes and
            // the shape of the directory, even where two trees hold the same streams.
            EXPECT_EQ(ImageOf(pDest->GetStore()), ImageOf(expected));
        }
    }
}

TEST_F(StoreFileTest, ProgressBarsGoWhereTheyAreSentForLargeFilesOnly) {
    const std::string strPath = m_dir / "big.sv";
    std::ostringstream progress;
    {
        CStoreFile file(m_loader, strPath);
        file.SetProgressOutput(&progress);
        Put(file, "small", 1, "abc");
        // A save of a few bytes leaves the output empty. The next one, with 5 MiB more in the same
        // store, must draw the bar, so it is the amount of data that decides and not the file
        // object or its settings.
        file.Save();
        EXPECT_EQ(progress.str(), "");
        Put(file, "big", 1, std::string(5 * 1024 * 1024, 'b'));
        file.Save();
    }
    // The bar starts with a carriage return, which puts the cursor back at the start of the line
    // so that it is drawn over itself.
    EXPECT_EQ(progress.str().rfind("\rsaving ", 0), 0u) << progress.str().substr(0, 200);
    EXPECT_NE(progress.str().find("big.sv [################] 100%"), std::string::npos);
    // Emptied so that the checks on loading cannot be met by what the save printed.
    progress.str("");
    // Not made through Loaded, which would load before the output could be set.
    CStoreFile loaded(m_loader, strPath);
    loaded.SetProgressOutput(&progress);
    loaded.Load();
    EXPECT_EQ(progress.str().rfind("\rloading ", 0), 0u) << progress.str().substr(0, 200);
    EXPECT_NE(progress.str().find("big.sv [################] 100%"), std::string::npos);
    // The finished bar ends its line, so that output after it does not land on the same line.
    EXPECT_EQ(progress.str().back(), '\n');
}

}  // namespace

namespace {

// A refused save clears nothing that the next one checks: while a stream too large for
// its size field is there, every save is refused (the second through the measuring pass
// of a progress bar) and the store stays modified; once it is gone, the save goes through.
TEST_F(StoreFileTest, EverySaveIsRefusedWhileAStreamIsTooLargeForItsSizeField) {
#if SORVEL_TEST_ASAN
    GTEST_SKIP() << "2 GiB of shadowed memory under AddressSanitizer";
#endif
    if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "2 GiB of shadowed memory under valgrind";
    const std::string strPath = m_dir / "s.sv";
    const std::string strOld = CImageBuilder().Add("keep", 1, "old bytes").String();
    CScratchDir::WriteFile(strPath, strOld);
    std::unique_ptr<CStoreFile> pFile = Loaded(strPath);
    OVSorvel& store = pFile->GetStore();
    // One byte more than a stream's size field may record, the smallest size that has to be
    // refused.
    constexpr uint32_t kHuge = sorvel::format::kMaxStreamSize + 1;
    // A read-only anonymous mapping without reserved swap: its pages read as zeros and need no
    // memory of their own, so the 2 GiB that the store takes for its copy are the main cost of the
    // test.
    void* pZeros =
        ::mmap(nullptr, kHuge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pZeros, MAP_FAILED);
    // No select is needed before the write, which goes to the stream just created.
    ASSERT_EQ(store.CreateStream("huge"), 0);
    store.WriteBytes(pZeros, kHuge);
    ::munmap(pZeros, kHuge);
    // A write that finds no room for itself leaves the stream empty.
    uint8_t nByte;
    ASSERT_EQ(store.SelectStream("huge"), 1);
    // Reading one byte back tells whether the write took place. Without the memory for it the
    // stream is empty and the save would rightly succeed, so the test is skipped and does not
    // fail.
    if (store.ReadBytes(&nByte, 1) != 1) GTEST_SKIP() << "no memory for a 2 GiB stream";

    std::ostringstream progress;
    // Without a progress output first and with one second, as the bar makes the save measure the
    // image beforehand and the refusal then comes from that pass.
    std::ostream* const apProgress[] = {nullptr, &progress};
    for (std::ostream* pProgress : apProgress) {
        SCOPED_TRACE(pProgress == nullptr ? "first save" : "second save, with a progress bar");
        pFile->SetProgressOutput(pProgress);
        const std::string strError = ErrorOf([&] { pFile->Save(); });
        const std::string strHead = strPath + ": not saved: stream 'huge' holds ";
        // An ASSERT, because the lines below take the text apart after this head and the number
        // conversion would throw if no digits stood there.
        ASSERT_EQ(strError.rfind(strHead, 0), 0u) << strError;
        // Its size: the bytes written and the room a new stream starts with.
        size_t nDigits = 0;
        // The position after the digits is kept, so the rest of the message can be compared
        // exactly although the number itself is only bounded from below.
        EXPECT_GE(std::stoull(strError.substr(strHead.size()), &nDigits), kHuge);
        EXPECT_EQ(strError.substr(strHead.size() + nDigits),
                  " bytes, more than a store image can record (at byte 0); the file is "
                  "unchanged");
        EXPECT_EQ(CScratchDir::ReadFile(strPath), strOld);
        EXPECT_EQ(m_dir.List(), std::vector<std::string>{"s.sv"});
        // Still modified, so the refused save has not marked the changes as saved and the next
        // attempt has to deal with the same stream.
        EXPECT_EQ(store.IsModified(), 1);
    }
    // With the large stream gone, the same CStoreFile must save without being loaded again. A
    // refusal that left some state behind would show in the save that follows.
    ASSERT_EQ(store.RemoveStream("huge"), 0);
    pFile->Save();
    // The remaining stream is the one first loaded, so the new image equals the old file byte for
    // byte. The cleared flag below is what shows that the save completed.
    EXPECT_EQ(CScratchDir::ReadFile(strPath), strOld);
    EXPECT_EQ(store.IsModified(), 0);
}

}  // namespace
