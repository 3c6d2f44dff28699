/*
 * Checks the bytes a record writer puts through an archive: against literal images, by reading
 * them back, and at the largest values its fields can hold. Each test hands a callback to Written,
 * which runs it on a writer over a memory file, closes the archive and returns the stored bytes.
 * An image is the count, then for each record a header followed by its data, and the callbacks
 * write in that order.
 */
#include "sorvel/RecordWriter.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "sorvel/MemFile.h"
#include "sorvel/RecordReader.h"
#include "sorvel/StoreFormat.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Passes the length with the characters, since a name may hold a 0 byte: "a\0b" must arrive as
// three bytes, not one.
CString NameOf(const std::string& str) {
    return CString(str.data(), static_cast<uint32_t>(str.size()));
}

// The bytes that fnWrite gives through a writer over a storing archive whose buffer is
// small, so that fields cross its flushes.
template <typename F>
Bytes Written(F fnWrite) {
    CMemFile file;
    CArchive ar(&file, CArchive::store, 5);
    CRecordWriter writer(ar);
    fnWrite(writer, ar);
    // What the archive still buffers reaches the file here, so the length and data are read only
    // afterwards.
    ar.Close();
    return Bytes(file.GetData(), file.GetData() + file.GetLength());
}

// The image of the format's own example: one fresh stream "ab", version 1, 64 cleared
// bytes, 79 bytes in all.
TEST(RecordWriterTest, WritesTheExampleImageByteForByte) {
    const Bytes cleared(64, 0);
    Bytes image = Written([&](CRecordWriter& writer, CArchive&) {
        writer.WriteCount(1);
        writer.WriteRecord(CString("ab"), 1, cleared.data(), 64);
    });
    // Fields are stored lowest byte first: 4 bytes of count, 3 of name, 4 of version and 4 of size
    // make 15, and the 64 (0x40) data bytes bring it to 79.
    Bytes expected = {0x01, 0x00, 0x00, 0x00, 0x02, 'a',  'b', 0x01,
                      0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00};
    expected.insert(expected.end(), cleared.begin(), cleared.end());
    EXPECT_EQ(image, expected);
    // A header with its bytes written apart is the same record.
    EXPECT_EQ(Written([&](CRecordWriter& writer, CArchive&) {
                  writer.WriteCount(1);
                  writer.WriteHeader(CString("ab"), 1, 64);
                  writer.WriteData(cleared.data(), 10);
                  writer.WriteData(cleared.data() + 10, 54);
              }),
              expected);
}

// Each name takes the shortest string form, and the reader gives back every field.
TEST(RecordWriterTest, NamesTakeTheShortestFormAndReadBackWhole) {
    // Lengths up to 254 take one byte; 255 takes the marker 0xFF and two bytes, FF 00. 65534 would
    // fit two bytes but already takes the four-byte form, FE FF 00 00 after three FF bytes.
    const struct {
        std::string strName;
        Bytes nameStart;  // the name field's marker and length
    } cases[] = {
        {"", {0x00}},
        {std::string("a\0b", 3), {0x03}},
        {std::string(254, 'n'), {0xFE}},
        {std::string(255, 'o'), {0xFF, 0xFF, 0x00}},
        {std::string(65533, 'p'), {0xFF, 0xFD, 0xFF}},
        {std::string(65534, 'q'), {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
    };
    // Three bytes are enough, as each size written is the name's length modulo 4: 254 gives 2, 255
    // gives 3.
    const uint8_t abData[] = {9, 8, 7};
    Bytes image = Written([&](CRecordWriter& writer, CArchive&) {
        writer.WriteCount(std::size(cases));
        int32_t nVersion = -2;
        for (const auto& c : cases)
            writer.WriteRecord(NameOf(c.strName), nVersion++, abData, c.strName.size() % 4);
    });

    CMemFile file(image.data(), image.size());
    CArchive ar(&file, CArchive::load);
    CRecordReader reader(ar);
    ASSERT_EQ(reader.ReadCount(), std::size(cases));
    CRecordHeader header;
    // Counts in step with the writing loop, from -2 to 3, so versions below, at and above zero are
    // read back.
    int32_t nVersion = -2;
    for (const auto& c : cases) {
        SCOPED_TRACE("a name of " + std::to_string(c.strName.size()) + " bytes");
        ASSERT_TRUE(reader.Next(header));
        EXPECT_EQ(Bytes(image.begin() + static_cast<std::ptrdiff_t>(header.m_nOffset),
                        image.begin() +
                            static_cast<std::ptrdiff_t>(header.m_nOffset + c.nameStart.size())),
                  c.nameStart);
        EXPECT_EQ(header.m_nNameFieldSize, sorvel::format::NameFieldSize(c.strName.size()));
        EXPECT_EQ(std::string(header.m_strName.GetString(), header.m_strName.GetLength()),
                  c.strName);
        EXPECT_EQ(header.m_nVersion, nVersion++);
        Bytes data(header.m_nSize);
        EXPECT_EQ(reader.ReadData(data.data(), header.m_nSize), c.strName.size() % 4);
        EXPECT_EQ(data, Bytes(abData, abData + c.strName.size() % 4));
    }
    EXPECT_FALSE(reader.Next(header));
    EXPECT_EQ(reader.GetPosition(), image.size());
}

// What a signed field cannot say is refused where it would go, before any of its bytes.
TEST(RecordWriterTest, ASizeOrCountTheFieldsCannotSayIsRefusedWritingNothing) {
    // Cut to 32 bits, 4 GiB would become 0 and pass for an empty stream, so the limit has to be
    // tested on the full 64-bit value.
    const struct {
        const char* pszLabel;
        bool bCount;
        uint64_t nValue;
        const char* pszWhat;
    } cases[] = {
        {"a size past the largest", false, uint64_t{sorvel::format::kMaxStreamSize} + 1,
         "stream 'big\\x0a' holds 2147483648 bytes, more than a store image can record (at "
         "byte 4)"},
        {"a size of 4 GiB", false, uint64_t{1} << 32,
         "stream 'big\\x0a' holds 4294967296 bytes, more than a store image can record (at "
         "byte 4)"},
        {"a count past the largest", true, uint64_t{1} << 31,
         "a store image cannot record 2147483648 streams (at byte 4)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszLabel);
        Bytes image = Written([&](CRecordWriter& writer, CArchive& ar) {
            ar << uint32_t{0xAABBCCDD};  // a host's own bytes before the image
            // Caught inside the callback, so that Written still closes the archive and returns the
            // bytes to compare.
            try {
                if (c.bCount)
                    writer.WriteCount(c.nValue);
                else
                    writer.WriteHeader(CString("big\n"), 1, c.nValue);
                ADD_FAILURE() << "written";
            } catch (const CArchiveException& e) {
                EXPECT_EQ(e.m_cause, CArchiveException::badFormat);
                EXPECT_EQ(e.m_nOffset, 4u);
                EXPECT_STREQ(e.what(), c.pszWhat);
            }
        });
        // The name comes before the size in a record, yet not even the name may be written when
        // the size is refused.
        EXPECT_EQ(image, (Bytes{0xDD, 0xCC, 0xBB, 0xAA}));
    }
    // The largest of each is written.
    Bytes image = Written([](CRecordWriter& writer, CArchive&) {
        writer.WriteCount(sorvel::format::kMaxStreamSize);
        writer.WriteHeader(CString(""), 0, sorvel::format::kMaxStreamSize);
    });
    EXPECT_EQ(image, (Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}));
}

}  // namespace
