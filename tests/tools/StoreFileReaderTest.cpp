/*
 * Scans handmade store images with CStoreFileReader and compares the headers, bytes and faults
 * that come out with what CImageBuilder says it put in. Most tests write an image to f.sv, open a
 * reader on it and collect the headers through the fixture's Scan; the rest hand the reader a
 * CMemFile. Damaged images go through FaultOf, which turns the CToolError into text without the
 * path. A reader that opened a path can scan again and again, while one given an open file can
 * scan once. Record bytes are read from within the scan's callback, while their record is the
 * current one.
 */
#include "tools/analysis/StoreFileReader.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sorvel/MemFile.h"
#include "sorvel/StoreFormat.h"
#include "tests/support/ImageBuilder.h"
#include "tests/support/ScratchDir.h"
#include "tools/text/ToolError.h"

namespace {

// The tests of this fixture share one path, so a later Write replaces the image of an earlier one.
// A reader must be made after the Write whose image it is meant to read.
class StoreFileReaderTest : public ::testing::Test {
protected:
    // The image as the file f.sv.
    std::string Write(const std::string& strImage) {
        CScratchDir::WriteFile(m_strPath, strImage);
        return m_strPath;
    }
    // Every header of the file, read to its end.
    static std::vector<CRecordHeader> Scan(CStoreFileReader& reader) {
        // The headers are copied out, so a test can look at them after the scan has moved on or
        // the reader is gone.
        std::vector<CRecordHeader> headers;
        // The callback asks to go on for each header, so a false result would mean that the scan
        // stopped by itself. A fault leaves as a CToolError and passes through here to the caller.
        EXPECT_TRUE(reader.Scan([&headers](const CRecordHeader& header) {
            headers.push_back(header);
            return true;
        }));
        return headers;
    }
    // Also checks that the reader ends exactly at the image's last byte, so a header field of the
    // wrong width cannot go unnoticed in an otherwise plausible list.
    std::vector<CRecordHeader> ScanImage(const std::string& strImage) {
        CStoreFileReader reader(Write(strImage));
        std::vector<CRecordHeader> headers = Scan(reader);
        EXPECT_EQ(reader.GetPosition(), strImage.size()) << "the whole file was read";
        return headers;
    }
    // The fault that scanning the image raises, after "f.sv: ".
    std::string FaultOf(const std::string& strImage) {
        // Only CToolError is turned into text. An exception of another type, such as one from a
        // failed allocation, leaves this method and fails the test.
        try {
            ScanImage(strImage);
        } catch (const CToolError& e) {
            std::string strWhat = e.what();
            std::string strPrefix = m_strPath + ": ";
            // Searching backwards from position 0 can match at the very start alone, so this is a
            // test for a prefix.
            EXPECT_EQ(strWhat.rfind(strPrefix, 0), 0u) << strWhat;
            return strWhat.substr(strPrefix.size());
        }
        // Cannot be mistaken for a fault's text, so a test can also expect that an image has none.
        return "(no fault)";
    }

    // Must stay above m_strPath: members are initialized in the order they are declared, and the
    // path is built from this folder.
    CScratchDir m_dir;
    std::string m_strPath = m_dir / "f.sv";
};

TEST_F(StoreFileReaderTest, ReadsEachHeaderInFileOrderWithItsPlace) {
    // In numbers: beta's name field starts at byte 4 and takes 5 bytes, its version is at 9, its
    // size at 13 and its ten bytes at 17. The unnamed record starts at 27 and has a name field of
    // 1 byte, the length 0.
    CImageBuilder image;
    image.Add("beta", 3, std::string(10, 'b')).Add("", -2, "").Add("alpha", 1, "xyz");
    std::vector<CRecordHeader> headers = ScanImage(image.String());
    ASSERT_EQ(headers.size(), 3u);
    const struct {
        const char* pszName;
        int32_t nVersion;
        uint32_t nSize;
    } expected[] = {{"beta", 3, 10}, {"", -2, 0}, {"alpha", 1, 3}};
    for (size_t i = 0; i < headers.size(); ++i) {
        // Indexes count from 0, whereas the fault messages number the records from 1.
        EXPECT_EQ(headers[i].m_nIndex, i);
        EXPECT_STREQ(headers[i].m_strName.GetString(), expected[i].pszName);
        EXPECT_EQ(headers[i].m_nVersion, expected[i].nVersion);
        EXPECT_EQ(headers[i].m_nSize, expected[i].nSize);
        EXPECT_EQ(headers[i].m_nOffset, image.Place(i).m_nName);
        EXPECT_EQ(headers[i].m_nDataOffset, image.Place(i).m_nBytes);
        // The name field covers the length prefix as well as the characters, so it runs from the
        // record's first byte to its version.
        EXPECT_EQ(headers[i].m_nNameFieldSize, image.Place(i).m_nVersion - image.Place(i).m_nName);
    }
    EXPECT_TRUE(ScanImage(std::string(4, '\0')).empty()) << "an empty store is four 0 bytes";
}

TEST_F(StoreFileReaderTest, ReadsNamesInEveryLengthFormAndWithZeroBytes) {
    // Lengths at the borders of the prefix forms. 255 is 0xFF, the byte that announces a longer
    // form, so it needs that byte and a 16-bit length, 3 bytes in all. 65534 is 0xFFFE, which is
    // no valid 16-bit length, so it takes the 7-byte form: 0xFF, 0xFFFF and a 32-bit length.
    const std::string str255(255, 'm'), str65534(65534, 'n'), strZero("a\0b", 3);
    CImageBuilder image;
    image.Add(str255, 1, "")
        .Add(str65534, 1, "")
        .AddWithSize("kkk", 1, 0, {}, CImageBuilder::EForm::u32)
        .Add(strZero, 1, "");
    std::vector<CRecordHeader> headers = ScanImage(image.String());
    ASSERT_EQ(headers.size(), 4u);
    EXPECT_EQ(headers[0].m_strName.GetLength(), 255u);
    EXPECT_EQ(headers[0].m_nNameFieldSize, 3u + 255u);
    EXPECT_EQ(headers[1].m_strName.GetLength(), 65534u);
    EXPECT_EQ(headers[1].m_nNameFieldSize, 7u + 65534u);
    EXPECT_EQ(headers[2].m_nNameFieldSize, 7u + 3u) << "a longer form than needed still reads";
    // Built with its length given, since a plain C string would end at the 0 byte and compare one
    // character.
    EXPECT_EQ(headers[3].m_strName, CString(strZero.data(), 3)) << "every byte of the name";
}

// A name longer than the first piece, from a file that tells its length (read at once)
// and from one that cannot, a pipe (gathered in pieces): the name arrives whole and in
// order, and cut short it fails as a name.
TEST_F(StoreFileReaderTest, ALongNameArrivesWholeWhetherOrNotTheFileTellsItsLength) {
    class CPipeLike final : public CMemFile {
    public:
        using CMemFile::CMemFile;
        // A reader that needs the length to judge a name's claimed size gets an exception here,
        // and has to fall back on reading piece by piece.
        uint64_t GetLength() const override { throw std::runtime_error("a pipe has no length"); }
    };
    // Three full pieces and a rest of 7 bytes, so that both the joins between pieces and a short
    // last piece are met.
    std::string strName(3 * sorvel::format::kFirstReadPiece + 7, '\0');
    // The bytes run from 1 to 251 and start over. As 251 is an odd prime, pieces of a power of two
    // bytes begin at different points of the pattern, so swapped or repeated pieces would show. No
    // byte is 0.
    for (size_t i = 0; i < strName.size(); ++i) strName[i] = static_cast<char>(1 + i % 251);
    CImageBuilder image;
    image.Add(strName, 4, "xy");
    const std::string strWhole = image.String();
    // Ends one byte before the version field, so the name lacks just its last character and the
    // full pieces before it have already arrived.
    const std::string strCut = strWhole.substr(0, image.Place(0).m_nVersion - 1);
    for (bool bPipe : {false, true}) {
        SCOPED_TRACE(bPipe ? "a file that cannot tell its length" : "a file that tells it");
        for (const std::string* pImage : {&strWhole, &strCut}) {
            const auto* pb = reinterpret_cast<const uint8_t*>(pImage->data());
            std::unique_ptr<CMemFile> pFile = bPipe
                                                  ? std::make_unique<CPipeLike>(pb, pImage->size())
                                                  : std::make_unique<CMemFile>(pb, pImage->size());
            CStoreFileReader reader(*pFile, "f.sv");
            if (pImage == &strCut) {
                try {
                    Scan(reader);
                    ADD_FAILURE() << "read a cut name";
                } catch (const CToolError& e) {
                    EXPECT_STREQ(e.what(),
                                 "f.sv: the data ends inside the name of stream record 1 (at "
                                 "byte 4)");
                }
                continue;
            }
            std::vector<CRecordHeader> headers = Scan(reader);
            ASSERT_EQ(headers.size(), 1u);
            // Compared with == inside EXPECT_TRUE so that a failure does not print megabytes of
            // name.
            EXPECT_TRUE(headers[0].m_strName == CString(strName.data(), strName.size()))
                << "every piece of the name lands in its place";
            // The version follows the name directly, so a right value shows that gathering the
            // pieces took neither too many bytes nor too few.
            EXPECT_EQ(headers[0].m_nVersion, 4);
        }
    }
}

TEST_F(StoreFileReaderTest, HandsOutARecordsBytesInPiecesPassesOverTheRestAndStopsWhenAsked) {
    CImageBuilder image;
    image.Add("a", 1, "0123456789").Add("b", 2, "xy");
    // A scan to the end would raise a fault about the bytes after the image. The junk thus tells a
    // scan that stops when asked from one that still reads on.
    CStoreFileReader reader(Write(image.String() + "junk"));
    std::vector<std::string> seen;
    bool bWhole = reader.Scan([&](const CRecordHeader& header) {
        char ach[8] = {};
        // Record 'a' has 10 bytes and gives up 4, leaving 6 for the scan to pass over before the
        // next header. Record 'b' has 2 and returns 2 although 4 are asked for.
        uint32_t n = reader.ReadData(ach, 4);
        seen.push_back(std::string(header.m_strName.GetString()) + ":" + std::string(ach, n));
        if (header.m_nIndex == 1) {
            EXPECT_EQ(reader.ReadData(ach, 8), 0u) << "all of its bytes were read";
            return false;
        }
        return true;
    });
    EXPECT_FALSE(bWhole) << "stopped before the end, so the junk after it was not met";
    EXPECT_EQ(seen, (std::vector<std::string>{"a:0123", "b:xy"}));
}

// The file is opened once: a later scan, and the file handed out for a load, read the
// same file from its first byte even when a new one has been renamed over its path.
TEST_F(StoreFileReaderTest, EveryPassReadsTheFileThatWasOpened) {
    const std::string strOld = CImageBuilder().Add("old", 1, "bytes").String();
    CStoreFileReader reader(Write(strOld));
    ASSERT_EQ(Scan(reader).size(), 1u);
    const std::string strNew = m_dir / "new.sv";
    CScratchDir::WriteFile(strNew, CImageBuilder().Add("new", 1, "").Add("more", 1, "").String());
    // The rename gives the path to another file, but the file that the reader holds open keeps its
    // old contents until it is closed. A reader that opened the path again would now find two
    // records.
    ASSERT_EQ(::rename(strNew.c_str(), m_strPath.c_str()), 0);

    std::vector<CRecordHeader> headers = Scan(reader);
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_STREQ(headers[0].m_strName.GetString(), "old");
    CFile& file = reader.Rewind();
    // One byte longer than the image, so the short count that Read returns shows that the file
    // ends where the old one did.
    std::string strRead(strOld.size() + 1, '\0');
    EXPECT_EQ(file.Read(&strRead[0], static_cast<uint32_t>(strRead.size())), strOld.size());
    EXPECT_EQ(strRead.substr(0, strOld.size()), strOld);
    EXPECT_EQ(Scan(reader).size(), 1u) << "and a scan after the load goes back again";
}

TEST_F(StoreFileReaderTest, ANegativeCountIsNoRecordsAsLoadingReadsIt) {
    for (int32_t nCount : {-1, INT32_MIN}) {
        CStoreFileReader reader(Write(CImageBuilder::Int32(nCount)));
        EXPECT_TRUE(Scan(reader).empty()) << nCount;
        EXPECT_TRUE(reader.IsCountNegative()) << nCount;
        // Nothing beyond the four bytes of the count is read, whatever its magnitude.
        EXPECT_EQ(reader.GetPosition(), 4u);
    }
    // A count of 0 also gives no records, but must not be reported as negative.
    CStoreFileReader reader(Write(CImageBuilder::Int32(0)));
    Scan(reader);
    EXPECT_FALSE(reader.IsCountNegative());
}

// A file cut at every byte: the fault names the field that the data ends inside and
// that field's first byte, in the words that loading uses.
TEST_F(StoreFileReaderTest, EveryTruncationIsNamedWithItsFieldAndOffset) {
    CImageBuilder image;
    image.Add("first", 1, "0123456789").Add("", 2, "").Add(std::string(70, 'l'), 3, "xy");
    const std::string strImage = image.String();
    // Length 0 has a message of its own and is checked apart, which is why the loop starts at 1.
    EXPECT_EQ(FaultOf(""), "not a store file: it is empty");
    for (size_t nLength = 1; nLength < strImage.size(); ++nLength) {
        // The builder knows where its fields lie. The name field of 'first' takes bytes 4 to 9 and
        // its version bytes 10 to 13, so an image cut to 12 bytes must be reported at byte 10,
        // where the version starts, and not at byte 12.
        const CImageBuilder::CField* pField = image.FieldCutAt(nLength);
        ASSERT_NE(pField, nullptr) << nLength;
        EXPECT_EQ(FaultOf(strImage.substr(0, nLength)), "the data ends inside " +
                                                            pField->m_strWords + " (at byte " +
                                                            std::to_string(pField->m_nStart) + ")")
            << "cut to " << nLength << " bytes";
    }
    // The uncut image reads without a fault, so the faults above come from the cuts alone.
    EXPECT_EQ(FaultOf(strImage), "(no fault)");
}

// Each other kind of damage, with the words and the byte offset given.
TEST_F(StoreFileReaderTest, NamesEachOtherFaultAndItsByteOffset) {
    // 25 bytes: 4 for the count, 3 for the name field, 4 for the version, 4 for the size and 10 of
    // data. Bytes added after it are therefore reported from byte 25.
    const std::string strGood = CImageBuilder().Add("ab", 7, "0123456789").String();
    // The first record ends at byte 22, and the second has a name field of 7 bytes and a version
    // of 4, so its size field is at byte 33.
    CImageBuilder later;
    later.Add("first", 1, "aaaa").AddWithSize("second", 2, -1, {});
    // A count that is too high is not refused for its value: the reader goes on until a record is
    // missing, so 2 and INT32_MAX give the same fault at byte 15.
    const struct {
        const char* pszWhat;
        std::string strImage;
        std::string strFault;
    } cases[] = {
        {"count above the records", CImageBuilder().Add("ab", 7, "").Count(2).String(),
         "the data ends inside the name of stream record 2 (at byte 15)"},
        {"count far above the records", CImageBuilder().Add("ab", 7, "").Count(INT32_MAX).String(),
         "the data ends inside the name of stream record 2 (at byte 15)"},
        {"negative size", CImageBuilder().AddWithSize("ab", 7, -5, {}).String(),
         "negative size -5 of stream 'ab' (at byte 11)"},
        {"negative size in a later record", later.String(),
         "negative size -1 of stream 'second' (at byte " + std::to_string(later.Place(1).m_nSize) +
             ")"},
        {"undefined length marker", CImageBuilder::Int32(1) + "\xff\xfe\xff" + "ab",
         "undefined string length marker 0xFF 0xFFFE (at byte 4)"},
        {"name length the file does not back",
         CImageBuilder::Int32(1) + "\xff\xff\xff\xff\xff\xff\xff" + "abc",
         "the data ends inside the name of stream record 1 (at byte 4)"},
        {"size the file does not back",
         CImageBuilder().AddWithSize("big", 1, INT32_MAX, {'a', 'b', 'c'}).String(),
         "the data ends inside the bytes of stream 'big' (at byte 16)"},
        {"bytes after the image", strGood + "xyz",
         "bytes after the image: 3 bytes from byte 25 follow the last of 1 record"},
        {"a byte after an empty image", std::string(5, '\0'),
         "bytes after the image: 1 byte from byte 4 follow the last of 0 records"},
        {"bytes after a negative count", CImageBuilder::Int32(-2) + "ab",
         "bytes after the image: 2 bytes from byte 4 follow its negative stream count, which "
         "announces no records"},
        // The reader quotes names as they are; the program keeps each fault on one line.
        {"a name with a line break",
         CImageBuilder().Add("two\nlines", 1, "").String().substr(0, 16),
         "the data ends inside the version of stream 'two\\x0alines' (at byte 14)"},
    };
    for (const auto& c : cases) EXPECT_EQ(FaultOf(c.strImage), c.strFault) << c.pszWhat;
}

TEST_F(StoreFileReaderTest, AFileOpenedElsewhereIsReadOnceFromWhereItIs) {
    // Four bytes stand before the image, as when a store lies inside a larger file. They are read
    // off first, so the file is no longer at its start when the reader gets it.
    const std::string strImage = "host" + CImageBuilder().Add("s", 1, "abc").String();
    CMemFile file(reinterpret_cast<const uint8_t*>(strImage.data()), strImage.size());
    char ach[4];
    ASSERT_EQ(file.Read(ach, 4), 4u);
    CStoreFileReader reader(file, "memory");
    std::vector<CRecordHeader> headers = Scan(reader);
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].m_nOffset, 4u) << "offsets count from where the reader began";
    // The reader did not open this file and will not go back in it. Asking for a second pass is a
    // mistake of the calling code, hence logic_error and not the CToolError used for faults in a
    // file.
    EXPECT_THROW(reader.Scan([](const CRecordHeader&) { return true; }), std::logic_error);
}

}  // namespace
