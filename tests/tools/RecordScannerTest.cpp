/*
 * Feeds store images held in memory to CRecordScanner and checks the headers it hands out, the
 * places it gives for them and the words of its faults. CImageBuilder makes the images and also
 * tells where it put each field, so most expected offsets come from the builder rather than from
 * the scanner. Scan walks an image to its end, and FaultOf runs the same walk and turns a
 * CToolError into its text. One test drives the scanner by hand instead, to mix ReadData with
 * Next.
 */
#include "tools/RecordScanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sorvel/MemFile.h"
#include "tests/tools/ImageBuilder.h"
#include "tools/ToolError.h"

namespace {

class RecordScannerTest : public ::testing::Test {
protected:
    // Every header of the image, read to the end.
    std::vector<CStreamRecord> Scan(const std::string& strImage) {
        CMemFile file(reinterpret_cast<const uint8_t*>(strImage.data()), strImage.size());
        CRecordScanner scanner(file, "f.sv");
        std::vector<CStreamRecord> records;
        CStreamRecord rec;
        while (scanner.Next(rec)) records.push_back(rec);
        // Next is asked once more after it has returned false, so a scanner that starts over or
        // throws at the end is caught here.
        EXPECT_FALSE(scanner.Next(rec)) << "the end stays the end";
        // The position must equal the image size even though Scan reads no stream data: the last
        // record's bytes have to be passed over too.
        EXPECT_EQ(scanner.GetPosition(), strImage.size());
        return records;
    }
    // The fault that scanning the image raises.
    std::string FaultOf(const std::string& strImage) {
        try {
            Scan(strImage);
        } catch (const CToolError& e) {
            return e.what();
        }
        // An image that scans without a fault gives this text, which matches no expected message,
        // so a missing fault shows up as a plain mismatch.
        return "(no fault)";
    }
    static std::string Cut(const std::string& str, size_t nLength) {
        return str.substr(0, nLength);
    }
};

TEST_F(RecordScannerTest, ReadsEachHeaderInFileOrderWithItsPlace) {
    CImageBuilder image;
    // The middle record has an empty name, a negative version and no bytes, so none of these may
    // be taken for the end or for damage. Its name field is the length byte alone: beta's bytes
    // run from 17 to 27, the empty name is at 27 and its version at 28.
    image.Record("beta", 3, std::string(10, 'b')).Record("", -2, "").Record("alpha", 1, "xyz");
    std::vector<CStreamRecord> records = Scan(image.Bytes());
    ASSERT_EQ(records.size(), 3u);
    const struct {
        const char* pszName;
        int32_t nVersion;
        uint32_t nSize;
    } expected[] = {{"beta", 3, 10}, {"", -2, 0}, {"alpha", 1, 3}};
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].m_nIndex, i);
        EXPECT_STREQ(records[i].m_strName.GetString(), expected[i].pszName);
        EXPECT_EQ(records[i].m_nVersion, expected[i].nVersion);
        EXPECT_EQ(records[i].m_nSize, expected[i].nSize);
        EXPECT_EQ(records[i].m_nOffset, image.Place(i).m_nName);
        EXPECT_EQ(records[i].m_nDataOffset, image.Place(i).m_nBytes);
        // The version follows the name directly, so the distance between them is the whole name
        // field, length prefix included: for "beta" 9 - 4 = 5.
        EXPECT_EQ(records[i].m_nNameFieldSize, image.Place(i).m_nVersion - image.Place(i).m_nName);
    }
}

TEST_F(RecordScannerTest, AnEmptyStoreIsFourZeroBytes) {
    EXPECT_TRUE(Scan(std::string(4, '\0')).empty());
}

TEST_F(RecordScannerTest, ReadsNamesInEveryLengthForm) {
    // The lengths sit at the edges of the forms. 255 no longer fits the one-byte form, as ff opens
    // the longer ones, and takes a prefix of 3 bytes. 65534 is 0xFFFE, which after ff would read
    // as the marker ff fe ff, so it needs the 7-byte prefix.
    const std::string str255(255, 'm'), str65534(65534, 'n'), str3(3, 'k');
    CImageBuilder image;
    image.Record(str255, 1, "").Record(str65534, 1, "").RecordWithForm("u32", str3, 1, 0, "");
    std::vector<CStreamRecord> records = Scan(image.Bytes());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].m_strName.GetLength(), 255u);
    EXPECT_EQ(records[0].m_nNameFieldSize, 3u + 255u);
    EXPECT_EQ(records[1].m_strName.GetLength(), 65534u);
    EXPECT_EQ(records[1].m_nNameFieldSize, 7u + 65534u);
    EXPECT_EQ(records[2].m_strName.GetLength(), 3u);
    EXPECT_EQ(records[2].m_nNameFieldSize, 7u + 3u) << "a longer form than needed still reads";
    // The canonical size comes from the length alone, 1 + 3 = 4, whereas the record above keeps
    // the 10 bytes its name really takes in the file.
    EXPECT_EQ(CStreamRecord::CanonicalNameFieldSize(3), 4u);
}

TEST_F(RecordScannerTest, HandsOutARecordsBytesInPiecesAndPassesOverWhatIsLeft) {
    CImageBuilder image;
    image.Record("a", 1, "0123456789").Record("b", 2, "xy");
    std::string strImage = image.Bytes();
    CMemFile file(reinterpret_cast<const uint8_t*>(strImage.data()), strImage.size());
    CRecordScanner scanner(file, "f.sv");
    CStreamRecord rec;
    ASSERT_TRUE(scanner.Next(rec));
    char ach[8] = {};
    EXPECT_EQ(scanner.ReadData(ach, 4), 4u);
    EXPECT_EQ(std::string(ach, 4), "0123");
    // Next has to count from where ReadData stopped, byte 4 of 10; skipping the full ten bytes
    // from there would land inside or beyond the next header.
    ASSERT_TRUE(scanner.Next(rec)) << "the six bytes left are passed over";
    EXPECT_STREQ(rec.m_strName.GetString(), "b");
    // Eight bytes are asked for and two are left, so the count returned is what tells how much of
    // the buffer is valid.
    EXPECT_EQ(scanner.ReadData(ach, 8), 2u);
    EXPECT_EQ(std::string(ach, 2), "xy");
    EXPECT_EQ(scanner.ReadData(ach, 8), 0u);
    EXPECT_FALSE(scanner.Next(rec));
}

// Each kind of damage, with the words and the byte offset that the scanner gives.
TEST_F(RecordScannerTest, NamesEachFaultAndItsByteOffset) {
    CImageBuilder good;
    good.Record("ab", 7, "0123456789");
    const std::string strGood =
        good.Bytes();  // name at 4, version at 7, size at 11, bytes at 15..25
    // In the truncation messages "from byte" is where the field starts and the last "at byte" is
    // where the file ends: cut to 20 bytes, the data from 15 ends at 20. A bad value is reported
    // at the start of its field, such as the size at 11. The record's name appears once it has
    // been read. Literals such as "\xff" and "ab" stay apart because a hex escape would swallow
    // the letters after it.
    const struct {
        const char* pszWhat;
        std::string strImage;
        const char* pszFault;
    } cases[] = {
        {"empty file", "", "f.sv: not a store file: it is empty"},
        {"cut in the count", std::string("\x01\x00", 2),
         "f.sv: truncated: the file ends inside the stream count at byte 2"},
        {"negative count", CImageBuilder::Int32(-1), "f.sv: negative stream count -1 at byte 0"},
        {"count above the records", CImageBuilder().Record("ab", 7, "").SetCount(2).Bytes(),
         "f.sv: truncated record 2: the file ends inside its name (from byte 15) at byte 15"},
        {"count far above the records",
         CImageBuilder().Record("ab", 7, "").SetCount(0x7FFFFFFF).Bytes(),
         "f.sv: truncated record 2: the file ends inside its name (from byte 15) at byte 15"},
        {"cut in the name", Cut(strGood, 6),
         "f.sv: truncated record 1: the file ends inside its name of 2 characters (from byte 4) at "
         "byte 6"},
        {"cut in the version", Cut(strGood, 9),
         "f.sv: truncated record 1 ('ab'): the file ends inside its version (from byte 7) at byte "
         "9"},
        {"cut in the size", Cut(strGood, 14),
         "f.sv: truncated record 1 ('ab'): the file ends inside its size (from byte 11) at byte "
         "14"},
        {"cut in the bytes", Cut(strGood, 20),
         "f.sv: truncated record 1 ('ab'): its 10 bytes from byte 15 run past the end of the file "
         "at byte 20"},
        {"negative size", CImageBuilder().RecordWithForm("short", "ab", 7, -5, "").Bytes(),
         "f.sv: record 1 ('ab'): negative size -5 at byte 11"},
        {"undefined length marker", CImageBuilder::Int32(1) + "\xff\xfe\xff" + "ab",
         "f.sv: record 1: bad string form of the name at byte 4: the marker ff fe ff stands for no "
         "length form"},
        {"cut in a long length", CImageBuilder::Int32(1) + "\xff\xff\xff\x05",
         "f.sv: truncated record 1: the file ends inside its name (from byte 4) at byte 8"},
        {"name length the file does not back",
         CImageBuilder::Int32(1) + "\xff\xff\xff\xff\xff\xff\xff" + "abc",
         "f.sv: truncated record 1: the file ends inside its name of 4294967295 characters (from "
         "byte 4) at byte 14"},
        {"bytes after the image", strGood + "xyz",
         "f.sv: bytes after the image: 3 bytes from byte 25 follow the last of 1 record"},
        {"a byte after an empty image", std::string(5, '\0'),
         "f.sv: bytes after the image: 1 byte from byte 4 follow the last of 0 records"},
    };
    for (const auto& c : cases) EXPECT_EQ(FaultOf(c.strImage), c.pszFault) << c.pszWhat;
}

TEST_F(RecordScannerTest, AFaultInALaterRecordNamesThatRecord) {
    CImageBuilder image;
    // The first record has four bytes to pass over, so the fault's offset must count from the
    // start of the file: the second name is at 22, its version at 29 and its size at 33. Place
    // counts from 0 while the message counts from 1.
    image.Record("first", 1, "aaaa").RecordWithForm("short", "second", 2, -1, "");
    EXPECT_EQ(FaultOf(image.Bytes()), "f.sv: record 2 ('second'): negative size -1 at byte " +
                                          std::to_string(image.Place(1).m_nSize));
}

}  // namespace
