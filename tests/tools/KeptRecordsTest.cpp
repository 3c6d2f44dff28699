#include "tools/KeptRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/NameOrder.h"

namespace {

CRecordHeader Header(uint32_t nIndex, const std::string& strName, uint64_t nOffset) {
    CRecordHeader header;
    header.m_nIndex = nIndex;
    header.m_nOffset = nOffset;
    header.m_strName = CString(strName.data(), static_cast<uint32_t>(strName.size()));
    return header;
}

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

TEST(KeptRecordsTest, TheLastRecordOfANameIsKeptAndEachDuplicatedNameIsNamedOnce) {
    CKeptRecords kept;
    const std::vector<CRecordHeader> headers = {
        Header(0, "a", 4),  Header(1, "x", 19), Header(2, std::string("a\0b", 3), 30),
        Header(3, "y", 44), Header(4, "y", 50), Header(5, std::string("a\0c", 3), 56),
    };
    for (const CRecordHeader& header : headers) kept.Add(header);

    EXPECT_EQ(kept.GetCount(), 3u);
    const bool abKept[] = {false, true, false, false, true, true};
    for (size_t i = 0; i < headers.size(); ++i) EXPECT_EQ(kept.IsKept(headers[i]), abKept[i]) << i;
    ASSERT_NE(kept.Find(CString("a")), nullptr);
    EXPECT_EQ(kept.Find(CString("a"))->m_nIndex, 5u) << "a name finds the last that holds it";
    EXPECT_EQ(kept.Find(CString("a\0zzz", 5))->m_nIndex, 5u);
    EXPECT_EQ(kept.Find(CString("b")), nullptr);
    std::vector<uint32_t> streams;
    kept.ForEachKept([&](const CRecordHeader& header) { streams.push_back(header.m_nIndex); });
    EXPECT_EQ(streams, (std::vector<uint32_t>{5, 1, 4})) << "one each, in the order of names";

    // In the order of their second records: 'a' at record 3, 'y' at record 5.
    const std::vector<CKeptRecords::CDuplicate>& duplicates = kept.GetDuplicates();
    ASSERT_EQ(duplicates.size(), 2u);
    EXPECT_EQ(CKeptRecords::Describe(duplicates[0]),
              "records 1 ('a') at byte 4, 3 ('a\\x00b') at byte 30 and 6 ('a\\x00c') at byte 56 "
              "name one stream, since names compare up to their first 0 byte");
    EXPECT_EQ(CKeptRecords::Describe(duplicates[1]),
              "records 4 ('y') at byte 44 and 5 ('y') at byte 50 name one stream");
}

}  // namespace
