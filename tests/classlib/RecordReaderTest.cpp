/*
 * Checks CRecordReader on images built byte by byte: a 4-byte count, then for each record a name,
 * a 4-byte version, a 4-byte size and that many bytes. PutRecord notes where each field starts,
 * and the tests compare those places with the offsets in headers and faults. ReadAll runs the
 * usual order of calls: ReadCount once, then Next for each header and ReadData until the record is
 * used up. It lets exceptions through, so the tests of damaged images catch them around it.
 */
#include "sorvel/RecordReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sorvel/MemFile.h"
#include "sorvel/StoreFormat.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Low byte first, whatever the machine's own order: 300 is appended as 2C 01 00 00.
void PutU32(Bytes& image, uint32_t n) {
    for (int i = 0; i < 4; ++i) image.push_back(static_cast<uint8_t>(n >> (8 * i)));
}

// A record in the shortest string form of its name, and where its fields begin.
struct Place {
    // Offsets from the start of the image. Each field ends where the next begins, and nEnd is one
    // past the record's last byte.
    size_t nName, nVersion, nSize, nBytes, nEnd;
};
// Appends to the image, so records must be put in file order. For the name "ab" with 6 bytes at
// offset 4, the places are nName 4, nVersion 7, nSize 11, nBytes 15 and nEnd 21.
Place PutRecord(Bytes& image, const std::string& strName, int32_t nVersion, const Bytes& bytes) {
    Place place{};
    place.nName = image.size();
    uint32_t nLength = static_cast<uint32_t>(strName.size());
    if (nLength < 0xFF) {
        image.push_back(static_cast<uint8_t>(nLength));
    } else if (nLength < 0xFFFE) {
        image.push_back(0xFF);
        image.push_back(static_cast<uint8_t>(nLength));
        image.push_back(static_cast<uint8_t>(nLength >> 8));
    } else {
        image.insert(image.end(), {0xFF, 0xFF, 0xFF});
        PutU32(image, nLength);
    }
    image.insert(image.end(), strName.begin(), strName.end());
    place.nVersion = image.size();
    // The cast keeps the bit pattern, so a negative version is stored in two's complement: -2 as
    // FE FF FF FF.
    PutU32(image, static_cast<uint32_t>(nVersion));
    place.nSize = image.size();
    PutU32(image, static_cast<uint32_t>(bytes.size()));
    place.nBytes = image.size();
    image.insert(image.end(), bytes.begin(), bytes.end());
    place.nEnd = image.size();
    return place;
}

Bytes Pattern(size_t n, uint8_t nSeed) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + nSeed);
    return bytes;
}

// Reads every header and every record's bytes; returns the headers.
std::vector<CRecordHeader> ReadAll(const Bytes& image, std::vector<Bytes>* pData = nullptr) {
    CMemFile file(image.data(), image.size());
    CArchive ar(&file, CArchive::load, 7);  // a small buffer: fields cross its refills
    CRecordReader reader(ar);
    reader.ReadCount();
    std::vector<CRecordHeader> headers;
    CRecordHeader header;
    while (reader.Next(header)) {
        headers.push_back(header);
        // Taken before any byte is read, when what is left is the record's whole size.
        Bytes data(reader.GetDataLeft());
        uint32_t nGot = 0;
        while (nGot < data.size()) {
            // Asks for 5 even when fewer are left and relies on ReadData to stop at the record's
            // end: a record of 9 bytes gives 5, then 4. Without that limit the call would run past
            // the end of data and into the next record.
            uint32_t n = reader.ReadData(data.data() + nGot, 5);
            EXPECT_NE(n, 0u);
            nGot += n;
        }
        EXPECT_EQ(reader.ReadData(data.data(), 1), 0u) << "the record's bytes are all read";
        if (pData != nullptr) pData->push_back(data);
    }
    // Next returned false only after the last record, so the whole image must have been consumed,
    // with nothing left over and nothing read twice.
    EXPECT_EQ(reader.GetPosition(), image.size());
    return headers;
}

TEST(RecordReaderTest, ReadsEveryHeaderWithItsPlaces) {
    // The lengths 0, 2, 254, 255 and 70000 go through all three forms of the length, and the last
    // name holds a zero byte. Versions run from -2 to 3 and sizes from 0 to 45, so a negative
    // version and an empty record are included.
    const std::string names[] = {"",
                                 "ab",
                                 std::string(254, 'n'),
                                 std::string(255, 'o'),
                                 std::string(70000, 'p'),
                                 std::string("a\0b", 3)};
    Bytes image;
    PutU32(image, 6);
    std::vector<Place> places;
    for (int i = 0; i < 6; ++i)
        places.push_back(PutRecord(image, names[i], i - 2, Pattern(static_cast<size_t>(i) * 9, 3)));

    std::vector<Bytes> data;
    std::vector<CRecordHeader> headers = ReadAll(image, &data);
    ASSERT_EQ(headers.size(), 6u);
    for (uint32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        const CRecordHeader& h = headers[i];
        EXPECT_EQ(h.m_nIndex, i);
        // Built from pointer and length; taken as a plain C string, the last name would end after
        // "a".
        EXPECT_EQ(std::string(h.m_strName.GetString(), h.m_strName.GetLength()), names[i]);
        EXPECT_EQ(h.m_nVersion, static_cast<int32_t>(i) - 2);
        EXPECT_EQ(h.m_nSize, i * 9);
        EXPECT_EQ(h.m_nOffset, places[i].nName);
        EXPECT_EQ(h.m_nNameFieldSize, sorvel::format::NameFieldSize(names[i].size()));
        EXPECT_EQ(h.m_nDataOffset, places[i].nBytes);
        EXPECT_EQ(data[i], Pattern(i * 9, 3));
    }
}

TEST(RecordReaderTest, NextPassesOverTheBytesLeftUnread) {
    Bytes image;
    PutU32(image, 3);
    PutRecord(image, "a", 1, Pattern(100000, 1));
    PutRecord(image, "b", 2, Pattern(10, 2));
    Place last = PutRecord(image, "c", 3, Pattern(3, 3));
    CMemFile file(image.data(), image.size());
    // The buffer is far smaller than the first record, so passing over it must go beyond the
    // buffered bytes.
    CArchive ar(&file, CArchive::load, 64);
    CRecordReader reader(ar);
    EXPECT_EQ(reader.ReadCount(), 3u);
    CRecordHeader header;
    ASSERT_TRUE(reader.Next(header));
    uint8_t ab[4];
    EXPECT_EQ(reader.ReadData(ab, 4), 4u);
    EXPECT_EQ(ab[3], Pattern(4, 1)[3]);
    // Four of the 100000 bytes were read, so this call has to pass over the other 99996 before it
    // can read the header of "b".
    ASSERT_TRUE(reader.Next(header));  // most of "a" and all of "b" left unread
    ASSERT_TRUE(reader.Next(header));
    EXPECT_STREQ(header.m_strName.GetString(), "c");
    EXPECT_EQ(header.m_nDataOffset, last.nBytes);
    // This call also passes over the 3 unread bytes of "c", which is why the position then equals
    // the size of the image.
    EXPECT_FALSE(reader.Next(header));
    EXPECT_EQ(reader.GetPosition(), image.size());
    EXPECT_FALSE(reader.Next(header)) << "the end stays the end";
}

// Passing over bytes that the data does not hold is the fault of those bytes, found by
// the Next() that passes over them.
TEST(RecordReaderTest, PassingOverBytesThatEndEarlyIsTheirFault) {
    Bytes image;
    PutU32(image, 2);
    Place first = PutRecord(image, "first", 1, Pattern(100000, 1));
    // The cut takes the last 10 bytes of the first record, and the second record promised by the
    // count was never put. The first header is whole, so the first Next succeeds and the second
    // has to report the missing bytes, not a missing header.
    image.resize(first.nEnd - 10);
    CMemFile file(image.data(), image.size());
    CArchive ar(&file, CArchive::load, 64);
    CRecordReader reader(ar);
    reader.ReadCount();
    CRecordHeader header;
    ASSERT_TRUE(reader.Next(header));
    try {
        reader.Next(header);
        ADD_FAILURE() << "passed over bytes that are not there";
    } catch (const CArchiveException& e) {
        EXPECT_EQ(e.m_cause, CArchiveException::endOfFile);
        // The bytes start at 18: 4 for the count, 6 for the name "first", 4 for the version and 4
        // for the size.
        EXPECT_EQ(e.m_nOffset, first.nBytes);
        EXPECT_STREQ(e.what(), "the data ends inside the bytes of stream 'first' (at byte 18)");
    }
    // After the fault nothing of the record counts as left, so a caller cannot go on reading it.
    EXPECT_EQ(reader.GetDataLeft(), 0u);
}

// Whether the archive holds the current record's bytes decides if loading may allocate
// them at once: a claim the data does not back, or a file that cannot tell, is not.
TEST(RecordReaderTest, DataIsBackedOnlyWhenTheFileHoldsIt) {
    // Behaves like a file in memory except that asking for its length raises. IsDataBacked has to
    // answer false then and not let the exception out.
    struct CSilentFile : CMemFile {
        using CMemFile::CMemFile;
        uint64_t GetLength() const override { throw std::runtime_error("a pipe has no length"); }
    };
    Bytes image;
    PutU32(image, 1);
    // 3 MiB is far more than the 4096-byte buffer used below, so the answer cannot come from the
    // buffered bytes alone.
    Place place = PutRecord(image, "big", 1, Pattern(3u << 20, 4));
    struct Case {
        const char* pszLabel;
        size_t nKeep;  // bytes of the image the file holds
        bool bSilent;  // the file cannot tell its length
        bool bBacked;
    };
    // The header ends at place.nBytes, so in each row it is complete and Next succeeds; only the
    // record's bytes differ. One missing byte is enough to make the claim unbacked.
    const Case cases[] = {
        {"the whole image", image.size(), false, true},
        {"one byte short", image.size() - 1, false, false},
        {"only the header", place.nBytes, false, false},
        {"a file that cannot tell", image.size(), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLabel);
        // Declared before the archive that points to it, so it is destroyed after it.
        std::unique_ptr<CMemFile> pFile = c.bSilent
                                              ? std::make_unique<CSilentFile>(image.data(), c.nKeep)
                                              : std::make_unique<CMemFile>(image.data(), c.nKeep);
        CArchive ar(pFile.get(), CArchive::load, 4096);
        CRecordReader reader(ar);
        reader.ReadCount();
        CRecordHeader header;
        ASSERT_TRUE(reader.Next(header));
        EXPECT_EQ(reader.IsDataBacked(), c.bBacked);
        if (c.bBacked) {
            uint8_t ab[100];
            // Reading lowers what is left and moves the position by the same 100 bytes, so the
            // comparison with the file's length must still hold.
            reader.ReadData(ab, sizeof ab);
            EXPECT_TRUE(reader.IsDataBacked()) << "what is left stays backed";
        }
    }
}

TEST(RecordReaderTest, ANegativeCountIsNoRecords) {
    // Taken as unsigned, -1 would be 4294967295 records. A complete record follows the count, so a
    // reader that went on would find something to read and the position check would show it.
    for (int32_t nCount : {-1, INT32_MIN}) {
        Bytes image;
        PutU32(image, static_cast<uint32_t>(nCount));
        PutRecord(image, "never", 1, {});
        CMemFile file(image.data(), image.size());
        CArchive ar(&file, CArchive::load);
        CRecordReader reader(ar);
        EXPECT_EQ(reader.ReadCount(), 0u);
        // Tells this case from a count that really is 0, since ReadCount returns 0 for both.
        EXPECT_TRUE(reader.IsCountNegative());
        CRecordHeader header;
        EXPECT_FALSE(reader.Next(header));
        EXPECT_EQ(reader.GetPosition(), 4u) << "nothing after the count is read";
    }
}

// The data ending inside any field is that field's fault, at the field's first byte, in
// the words loading reports.
TEST(RecordReaderTest, EveryTruncationIsTheFaultOfTheFieldItCuts) {
    Bytes image;
    PutU32(image, 2);
    Place a = PutRecord(image, "ab", 1, Pattern(6, 1));
    Place b = PutRecord(image, std::string(300, 'x'), 2, Pattern(3, 2));
    // A long name is quoted by its first 64 characters and three dots, so the message for the
    // 300-character name stays short.
    const std::string strLong = "'" + std::string(64, 'x') + "...'";
    struct Field {
        size_t nStart, nEnd;
        std::string strDetail;
    };
    // The ranges are half-open and leave no gap, so each length from 0 up to one less than the
    // image is tried once. A cut at 9 leaves two of the four version bytes of 'ab', and the fault
    // names byte 7, where the version starts. While a name is unread its record is given by
    // number, counted from 1; later fields are given by the name.
    const Field fields[] = {
        {0, 4, "the stream count"},
        {a.nName, a.nVersion, "the name of stream record 1"},
        {a.nVersion, a.nSize, "the version of stream 'ab'"},
        {a.nSize, a.nBytes, "the size of stream 'ab'"},
        {a.nBytes, a.nEnd, "the bytes of stream 'ab'"},
        {b.nName, b.nVersion, "the name of stream record 2"},
        {b.nVersion, b.nSize, "the version of stream " + strLong},
        {b.nSize, b.nBytes, "the size of stream " + strLong},
        {b.nBytes, b.nEnd, "the bytes of stream " + strLong},
    };
    for (const Field& field : fields) {
        for (size_t nCut = field.nStart; nCut < field.nEnd; ++nCut) {
            SCOPED_TRACE("cut at " + std::to_string(nCut));
            Bytes cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(nCut));
            try {
                ReadAll(cut);
                ADD_FAILURE() << "read a cut image";
            } catch (const CArchiveException& e) {
                EXPECT_EQ(e.m_cause, CArchiveException::endOfFile);
                EXPECT_EQ(e.m_nOffset, field.nStart);
                EXPECT_EQ(std::string(e.what()), "the data ends inside " + field.strDetail +
                                                     " (at byte " + std::to_string(field.nStart) +
                                                     ")");
            }
        }
    }
}

// A name in a fault stays on one line and cannot be mistaken for the words around it,
// whatever bytes it holds.
TEST(RecordReaderTest, FaultsQuoteANameOnOneLine) {
    Bytes image;
    PutU32(image, 1);
    // The explicit length 9 keeps the zero byte and what follows it. The name field takes 1 + 9
    // bytes from offset 4, so the version starts at 14, and the cut leaves one byte of it.
    Place place = PutRecord(image, std::string("a\0b\n'\\\x7f\xc3\xa9", 9), 1, {});
    Bytes cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(place.nVersion + 1));
    try {
        ReadAll(cut);
        ADD_FAILURE() << "read a cut image";
    } catch (const CArchiveException& e) {
        // The zero byte, the line feed, the quote, the backslash and 0x7F appear as \x and two hex
        // digits. Escaping the quote keeps a name from seeming to end early, and escaping the
        // backslash keeps a name that contains such a sequence apart from an escaped byte. The
        // bytes C3 A9, a UTF-8 character, pass through unchanged.
        EXPECT_STREQ(
            e.what(),
            "the data ends inside the version of stream 'a\\x00b\\x0a\\x27\\x5c\\x7f\xc3\xa9' "
            "(at byte 14)");
    }
}

TEST(RecordReaderTest, ValuesThatCannotBeAreBadFormatAtTheirField) {
    struct Case {
        const char* pszLabel;
        Bytes image;
        uint64_t nOffset;
        const char* pszWhat;
    };
    Bytes negative;
    PutU32(negative, 1);
    Place place = PutRecord(negative, "ab", 1, {});
    // Overwrites the size 0 with FB FF FF FF, which is -5. The field starts at 11, after the
    // count, the 3-byte name field and the version.
    for (int i = 0; i < 4; ++i)
        negative[place.nSize + static_cast<size_t>(i)] = i == 0 ? 0xFB : 0xFF;
    Bytes undefined;
    PutU32(undefined, 1);
    // The marker stands where the first name should begin, at byte 4. The fault keeps the
    // archive's own wording here, unlike a cut name, which is reported by its record number.
    undefined.insert(undefined.end(), {0xFF, 0xFE, 0xFF, 'a'});
    const Case cases[] = {
        {"a negative size", negative, place.nSize, "negative size -5 of stream 'ab' (at byte 11)"},
        {"the undefined marker", undefined, 4,
         "undefined string length marker 0xFF 0xFFFE (at byte 4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLabel);
        try {
            ReadAll(c.image);
            ADD_FAILURE() << "read";
        } catch (const CArchiveException& e) {
            EXPECT_EQ(e.m_cause, CArchiveException::badFormat);
            EXPECT_EQ(e.m_nOffset, c.nOffset);
            EXPECT_STREQ(e.what(), c.pszWhat);
        }
    }
}

// A name longer than the first piece arrives whole and in order, and one that the data
// does not back fails as a name.
TEST(RecordReaderTest, ANameLongerThanTheFirstPieceArrivesByteForByte) {
    // Three whole pieces and 7 bytes more, so that the name also ends in a partial piece.
    const size_t nLength = 3 * sorvel::format::kFirstReadPiece + 7;
    Bytes name = Pattern(nLength, 9);
    for (uint8_t& b : name) b = b == 0 ? 1 : b;  // no 0 byte, so the text is the whole name
    std::string strName(name.begin(), name.end());
    Bytes image;
    PutU32(image, 1);
    Place place = PutRecord(image, strName, 4, Pattern(2, 1));

    std::vector<CRecordHeader> headers = ReadAll(image);
    ASSERT_EQ(headers.size(), 1u);
    const CString& str = headers[0].m_strName;
    ASSERT_EQ(str.GetLength(), nLength);
    // The lengths already agree, so this compares content: a piece put at the wrong place would
    // differ.
    EXPECT_EQ(std::memcmp(name.data(), str.GetString(), nLength), 0)
        << "every piece of the name lands in its place";
    EXPECT_EQ(headers[0].m_nVersion, 4);

    // Only the last byte of the name is missing, so most of it can be read before the end is met.
    // The fault must still name the start of the name field, byte 4, however far the reading got.
    Bytes cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(place.nVersion - 1));
    try {
        ReadAll(cut);
        ADD_FAILURE() << "read a cut name";
    } catch (const CArchiveException& e) {
        EXPECT_EQ(e.m_cause, CArchiveException::endOfFile);
        EXPECT_EQ(e.m_nOffset, place.nName);
        EXPECT_STREQ(e.what(), "the data ends inside the name of stream record 1 (at byte 4)");
    }
}

}  // namespace
