#include "tools/analysis/KeptRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/ImageBuilder.h"
#include "tests/support/ScratchDir.h"
#include "tools/analysis/NameOrder.h"
#include "tools/analysis/StoreFileReader.h"

namespace {

TEST(NameOrderTest, NamesCompareAsTextsUpToTheirFirstZeroByte) {
    const CString a("a"), aZeroB("a\0b", 3), aZeroC("a\0c", 3), ab("ab"), empty(""), high("\xff");
    EXPECT_TRUE(CNameOrder::Same(a, aZeroB));
    EXPECT_TRUE(CNameOrder::Same(aZeroB, aZeroC));
    EXPECT_TRUE(CNameOrder::Same(empty, CString("\0x", 2)));
    EXPECT_LT(CNameOrder::Compare(a, ab), 0) << "a proper prefix first";
    EXPECT_GT(CNameOrder::Compare(high, ab), 0) << "bytes compare unsigned";
    EXPECT_FALSE(CNameOrder()(a, aZeroB));
    EXPECT_FALSE(CNameOrder()(aZeroB, a));
}

// The same records, told apart with their names kept (a pipe) and with their names read
// back from the file (a regular file): both must agree on every record.
class KeptRecordsTest : public ::testing::Test {
protected:
    static const std::vector<std::string>& Names() {
        // Two long names of one stream, longer than a piece of the comparison, and one
        // that differs from them only in its last byte.
        static const std::string strLong(70000, 'L');
        static const std::vector<std::string> names = {
            "a",     "x",           std::string("a\0b", 3),
            "y",     "y",           std::string("a\0c", 3),
            strLong, strLong + "!", strLong,
        };
        return names;
    }
    std::string Image() const {
        CImageBuilder image;
        for (const std::string& strName : Names()) image.Add(strName, 1, "bytes");
        return image.String();
    }
    CScratchDir m_dir;
    std::string m_strPath = m_dir / "f.sv";
};

// Every name the same value: all records make one run, which only their names sort out.
uint64_t SameHash(const char* /*pch*/, size_t /*nLength*/) {
    return 7;
}

// Tells the records of the file at strPath apart in each of the four ways (the keyed hash
// or one hash for every name; names kept or read back from the file), and hands each
// finished result to fnCheck while the file is still open.
void ForEachWay(const std::string& strPath,
                const std::function<void(CKeptRecords& kept)>& fnCheck) {
    for (CKeptRecords::CHash pfnHash : {CKeptRecords::CHash{nullptr}, &SameHash}) {
        for (bool bReadBack : {true, false}) {
            SCOPED_TRACE(std::string(pfnHash == nullptr ? "the keyed hash" : "one hash") +
                         (bReadBack ? ", names read back" : ", names kept"));
            CStoreFileReader reader(strPath);
            CKeptRecords kept(bReadBack ? &reader : nullptr, pfnHash);
            reader.Scan([&kept](const CRecordHeader& header) {
                kept.Add(header);
                return true;
            });
            kept.Finish();
            fnCheck(kept);
        }
    }
}

TEST_F(KeptRecordsTest, TheLastRecordOfANameIsKeptAndEachDuplicatedNameIsNamedOnce) {
    CScratchDir::WriteFile(m_strPath, Image());
    for (CKeptRecords::CHash pfnHash : {CKeptRecords::CHash{nullptr}, &SameHash}) {
        SCOPED_TRACE(pfnHash == nullptr ? "the keyed hash" : "one hash for every name");
        CStoreFileReader reader(m_strPath);
        ASSERT_TRUE(reader.IsRegularFile());
        CKeptRecords fromFile(&reader, pfnHash), fromHeaders(nullptr, pfnHash);
        std::vector<CRecordHeader> headers;
        reader.Scan([&](const CRecordHeader& header) {
            fromFile.Add(header);
            fromHeaders.Add(header);
            headers.push_back(header);
            return true;
        });
        ASSERT_EQ(headers.size(), Names().size());
        const bool abKept[] = {false, true, false, false, true, true, false, true, true};
        for (CKeptRecords* pKept : {&fromFile, &fromHeaders}) {
            SCOPED_TRACE(pKept == &fromFile ? "names read back" : "names kept");
            pKept->Finish();
            EXPECT_EQ(pKept->GetCount(), 5u);
            for (size_t i = 0; i < headers.size(); ++i)
                EXPECT_EQ(pKept->IsKept(headers[i]), abKept[i]) << i;

            // In the order of their second records: 'a' at record 3, 'y' at 5, the long
            // name at 9.
            const std::vector<CKeptRecords::CDuplicate>& duplicates = pKept->GetDuplicates();
            ASSERT_EQ(duplicates.size(), 3u);
            EXPECT_EQ(pKept->Describe(duplicates[0]),
                      "records 1 ('a') at byte 4, 3 ('a\\x00b') at byte 34 and 6 ('a\\x00c') at "
                      "byte 81 name one stream, since names compare up to their first 0 byte");
            EXPECT_EQ(pKept->Describe(duplicates[1]),
                      "records 4 ('y') at byte 51 and 5 ('y') at byte 66 name one stream");
            const std::string strLong = pKept->Describe(duplicates[2]);
            EXPECT_EQ(strLong.rfind("records 7 ('LLL", 0), 0u) << strLong;
            EXPECT_EQ(strLong.substr(strLong.size() - 30), "at byte 140139 name one stream")
                << "the same bytes, however long";
        }
    }
}

// A reader takes a name's length in a longer form than needed too: names read back from
// the file are found where their headers say their characters begin, whatever the form.
TEST_F(KeptRecordsTest, NamesInLongerFormsAreReadBackFromWhereTheirCharactersBegin) {
    using EForm = CImageBuilder::EForm;
    CImageBuilder image;
    image.AddWithSize("ab", 1, 1, {'x'}, EForm::u8)
        .AddWithSize("ab", 1, 1, {'x'}, EForm::u16)
        .AddWithSize("b", 1, 1, {'x'}, EForm::u32)
        .AddWithSize(std::string("ab\0x", 4), 1, 1, {'x'}, EForm::u32)
        .AddWithSize("b", 1, 1, {'x'}, EForm::u16);
    CScratchDir::WriteFile(m_strPath, image.String());
    auto At = [&image](size_t nRecord) { return std::to_string(image.Place(nRecord).m_nName); };
    ForEachWay(m_strPath, [&](CKeptRecords& kept) {
        EXPECT_EQ(kept.GetCount(), 2u);
        const std::vector<CKeptRecords::CDuplicate>& duplicates = kept.GetDuplicates();
        ASSERT_EQ(duplicates.size(), 2u);
        EXPECT_EQ(kept.Describe(duplicates[0]),
                  "records 1 ('ab') at byte " + At(0) + ", 2 ('ab') at byte " + At(1) +
                      " and 4 ('ab\\x00x') at byte " + At(3) +
                      " name one stream, since names compare up to their first 0 byte");
        EXPECT_EQ(kept.Describe(duplicates[1]), "records 3 ('b') at byte " + At(2) +
                                                    " and 5 ('b') at byte " + At(4) +
                                                    " name one stream");
    });
}

// Records in a random order over names that differ early, late, only in length, only
// after a 0 byte, or in the last byte of a name longer than a window: whether their
// hashes differ or all agree, the streams and duplicates are those of a map keyed by
// each name up to its first 0 byte.
TEST_F(KeptRecordsTest, RecordsAreToldApartByTheirNamesAsAMapOfThemWould) {
    const std::string strLong(CKeptRecords::kWindowBytes + 5000, 'L');
    const std::vector<std::string> pool = {"b",
                                           "a",
                                           "ab",
                                           "ba",
                                           std::string("a\0z", 3),
                                           "",
                                           std::string("\0", 1),
                                           "\xff",
                                           "stream",
                                           "streams",
                                           strLong + "1",
                                           strLong + "2",
                                           strLong};
    std::mt19937 random(7);
    // Each name once, then at random.
    std::vector<std::string> names = pool;
    for (int i = 0; i < 80; ++i) names.push_back(pool[random() % pool.size()]);
    CImageBuilder image;
    for (const std::string& strName : names) image.Add(strName, 1, "x");
    CScratchDir::WriteFile(m_strPath, image.String());
    std::map<std::string, std::vector<uint32_t>> byStream;
    for (uint32_t i = 0; i < names.size(); ++i) byStream[names[i].c_str()].push_back(i);
    std::vector<std::vector<uint32_t>> expected;
    for (const auto& entry : byStream)
        if (entry.second.size() > 1) expected.push_back(entry.second);
    std::sort(expected.begin(), expected.end(),
              [](const auto& a, const auto& b) { return a[1] < b[1]; });

    ForEachWay(m_strPath, [&](CKeptRecords& kept) {
        EXPECT_EQ(kept.GetCount(), byStream.size());
        for (const auto& entry : byStream) {
            for (uint32_t nIndex : entry.second)
                EXPECT_EQ(kept.IsKept(nIndex), nIndex == entry.second.back()) << nIndex;
        }
        std::vector<std::vector<uint32_t>> found;
        for (const CKeptRecords::CDuplicate& duplicate : kept.GetDuplicates()) {
            found.emplace_back();
            for (const CKeptRecords::CRecordRef& record : duplicate.m_records)
                found.back().push_back(record.m_nIndex);
        }
        EXPECT_EQ(found, expected);
    });
}

}  // namespace
