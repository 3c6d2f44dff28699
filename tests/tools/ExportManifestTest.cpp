// The manifest of an exported folder: what export writes reads back exactly, what people
// write by hand (or an older export without checksums) is read too, and a fault of either
// kind is named where it lies; and the CRC-32C it gives each file.
#include "tools/analysis/ExportManifest.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/analysis/Crc32c.h"
#include "tools/text/ToolError.h"

namespace {

using CEntry = CExportManifest::CEntry;

// Gives the manifest text in memory, so that tests can compare it byte for byte or hand it
// straight to Read. The store name is fixed as "data.sv", which is why that name stands in the
// expected texts.
std::string Written(const std::vector<CEntry>& entries) {
    std::ostringstream out;
    CExportManifest::Write(out, "data.sv", entries);
    return out.str();
}

// Turns the outcome of Read into one string, so that a table of cases can compare faults and
// successes alike. The entries read are dropped, since only the fault matters here.
std::string FaultOf(const std::string& strText) {
    try {
        // Read reports a fault by throwing CToolError. An exception of another type is not caught
        // here and fails the test that called, so a library's own exception cannot pass for a
        // worded fault.
        CExportManifest::Read(strText);
    } catch (const CToolError& e) {
        return e.what();
    }
    // Stands for success in comparisons. An expected fault must therefore never be worded this
    // way.
    return "(no fault)";
}

TEST(ExportManifestTest, WhatIsWrittenIsTheDocumentedObject) {
    // The second entry has no version, and its "version" member is left out rather than written as
    // null or 0. Its checksum 0x0a is padded to the eight digits 0000000a, the length Read insists
    // on.
    EXPECT_EQ(Written({{"readme", "readme", 1, 5, 0x9a71bb4c}, {"x", "x", std::nullopt, 0, 0x0a}}),
              "{\"format\": \"sorvel-export\", \"format_version\": 1, \"store\": \"data.sv\", "
              "\"streams\": [\n"
              "  {\"file\": \"readme\", \"name\": \"readme\", \"name_hex\": \"726561646d65\", "
              "\"version\": 1, \"size\": 5, \"crc32c\": \"9a71bb4c\"},\n"
              "  {\"file\": \"x\", \"name\": \"x\", \"name_hex\": \"78\", \"size\": 0, "
              "\"crc32c\": \"0000000a\"}\n"
              "]}\n");
    // With no streams the list closes on the same line: the line break after "[" and the one
    // before "]" come only with entries.
    EXPECT_EQ(Written({}),
              "{\"format\": \"sorvel-export\", \"format_version\": 1, \"store\": \"data.sv\", "
              "\"streams\": []}\n");
}

// Covers both ends of the version and checksum ranges and the largest size, 2147483647. The name
// of bytes ff fe is not UTF-8, so a JSON string cannot carry it as it is, and its exact bytes have
// to come back through "name_hex".
TEST(ExportManifestTest, NamesOfAnyBytesAndEveryVersionReadBackExactly) {
    // The first entry has size and checksum 0 while the last has none at all. Comparing the
    // optionals below keeps these apart, so a reader that turned a missing member into 0 would
    // fail.
    const std::vector<CEntry> entries = {
        {"%", "", INT32_MIN, 0, 0},
        {"a%00b", std::string("a\0b", 3), INT32_MAX, 3, 0xffffffff},
        {"%ff%fe", "\xff\xfe", 0, 1, 0x80000001},
        {"q", "quote\"back\\slash\n\x7f", -1, 2147483647, 0x12ab34cd},
        {"caf%c3%a9", "caf\xc3\xa9", std::nullopt, std::nullopt, std::nullopt},
    };
    const std::vector<CEntry> read = CExportManifest::Read(Written(entries));
    // An ASSERT, because the loop indexes read by the positions of entries and would run past its
    // end if an entry were lost.
    ASSERT_EQ(read.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(read[i].m_strFile, entries[i].m_strFile);
        EXPECT_EQ(read[i].m_strName, entries[i].m_strName) << entries[i].m_strFile;
        EXPECT_EQ(read[i].m_nVersion, entries[i].m_nVersion) << entries[i].m_strFile;
        EXPECT_EQ(read[i].m_nSize, entries[i].m_nSize) << entries[i].m_strFile;
        EXPECT_EQ(read[i].m_nCrc32c, entries[i].m_nCrc32c) << entries[i].m_strFile;
    }
}

// The three streams take their names from "name", from the file name alone and from "name_hex".
// The text also puts "format" after "streams", adds a member that Read does not know and has white
// space around the object, none of which may matter.
TEST(ExportManifestTest, AHandWrittenManifestNamesStreamsByNameOrByFileName) {
    const std::vector<CEntry> read = CExportManifest::Read(
        " {\"streams\": [{\"file\": \"x\", \"name\": \"caf\\u00e9 \\ud83d\\ude00 \\u0000!\"},"
        "  {\"file\": \"a%2fb\", \"version\": -7, \"size\": 12},"
        "  {\"name_hex\": \"4142\", \"file\": \"y\", \"crc32c\": \"E3069283\"}],"
        "  \"format\": \"sorvel-export\", \"extra\": [null, true, 1.5e3, {}]}\n");
    ASSERT_EQ(read.size(), 3u);
    // The length is given because the name holds a 0 byte: 3 for "caf", 2 for the accented letter,
    // a space, 4 for the surrogate pair, a space, the 0 byte and "!" make 13.
    EXPECT_EQ(read[0].m_strName, std::string("caf\xc3\xa9 \xf0\x9f\x98\x80 \0!", 13));
    EXPECT_EQ(read[0].m_nVersion, std::nullopt);
    // With neither "name" nor "name_hex", the name is the file name with its escapes undone: %2f
    // is the byte 2f, a slash.
    EXPECT_EQ(read[1].m_strName, "a/b");
    EXPECT_EQ(read[1].m_nVersion, -7);
    EXPECT_EQ(read[2].m_strName, "AB");
    // What is left out stays unknown, for import not to check; what is given is kept.
    EXPECT_EQ(read[0].m_nSize, std::nullopt);
    EXPECT_EQ(read[0].m_nCrc32c, std::nullopt);
    EXPECT_EQ(read[1].m_nSize, 12u);
    // The manifest gives this checksum in capitals, so hex digits of either case must be taken.
    EXPECT_EQ(read[2].m_nCrc32c, 0xe3069283u);
}

TEST(ExportManifestTest, AFaultIsNamedWhereItLies) {
    // This head is exactly 40 bytes long, so whatever follows it starts at byte 40, the offset
    // expected for stream 1. Changing its text shifts the offsets in the cases that use it.
    const std::string strHead = "{\"format\": \"sorvel-export\", \"streams\": [";
    // Offsets count from 0, and streams from 1. A member given twice is reported where its second
    // key begins: after the head, {"file": "f", takes bytes 40 to 52 and a space byte 53, which
    // gives 54. The case with the escaped key has no "format" at all, yet the duplicate is what
    // gets reported, so that check comes before the one for the format.
    const struct {
        std::string strText, strFault;
    } cases[] = {
        {"[]", "not a JSON object"},
        {"{\"format\": \"zip\", \"streams\": []}",
         "not a manifest of export: \"format\" is not \"sorvel-export\""},
        {"{\"format\": \"sorvel-export\", \"format_version\": 2, \"streams\": []}",
         "\"format_version\" is not 1, the only one this program reads"},
        {"{\"format\": \"sorvel-export\"}", "\"streams\" is not a list"},
        {strHead + "7]}", "stream 1 (at byte 40) is not an object"},
        {strHead + "{\"name\": \"x\"}]}",
         "stream 1 (at byte 40): \"file\" is not the name of a file"},
        {strHead + "{\"file\": \"x\", \"version\": 2147483648}]}",
         "stream 1 (at byte 40): \"version\" is not a whole number from -2147483648 to 2147483647"},
        {strHead + "{\"file\": \"x\", \"version\": 1.0}]}",
         "stream 1 (at byte 40): \"version\" is not a whole number from -2147483648 to 2147483647"},
        {strHead + "{\"file\": \"x\", \"name_hex\": \"abc\"}]}",
         "stream 1 (at byte 40): \"name_hex\" is not hex digits, two a byte"},
        {strHead + "{\"file\": \"x\", \"size\": -1}]}",
         "stream 1 (at byte 40): \"size\" is not a whole number from 0 to 2147483647"},
        {strHead + "{\"file\": \"x\", \"size\": 2147483648}]}",
         "stream 1 (at byte 40): \"size\" is not a whole number from 0 to 2147483647"},
        {strHead + "{\"file\": \"x\", \"size\": 5.0}]}",
         "stream 1 (at byte 40): \"size\" is not a whole number from 0 to 2147483647"},
        {strHead + "{\"file\": \"x\", \"size\": \"5\"}]}",
         "stream 1 (at byte 40): \"size\" is not a whole number from 0 to 2147483647"},
        {strHead + "{\"file\": \"x\", \"crc32c\": \"e306928\"}]}",
         "stream 1 (at byte 40): \"crc32c\" is not 8 hex digits"},
        {strHead + "{\"file\": \"x\", \"crc32c\": \"e306928g\"}]}",
         "stream 1 (at byte 40): \"crc32c\" is not 8 hex digits"},
        {strHead + "{\"file\": \"x\", \"crc32c\": 3808858755}]}",
         "stream 1 (at byte 40): \"crc32c\" is not 8 hex digits"},
        // A name given twice: readers would differ in which they take.
        {strHead + "{\"file\": \"f\", \"file\": \"../x\"}]}",
         "at byte 54: the member \"file\" is given twice in one object"},
        {"{\"format\": \"sorvel-export\", \"streams\": [], \"format\": \"sorvel-export\"}",
         "at byte 43: the member \"format\" is given twice in one object"},
        {"{\"a\": {\"\\u0001\\\"\": 1, \"\\u0001\\\"\": 2}}",
         "at byte 22: the member \"\\x01\\x22\" is given twice in one object"},
        {strHead + "{\"file\": \"a b\"}]}",
         "stream 1 (at byte 40): no \"name_hex\" or \"name\", and the file name 'a b' is not one "
         "that export gives a stream"},
        {std::string(100, '[') + std::string(100, ']'),
         "at byte 65: expected values nested at most 64 deep"},
        {"{\"a\": {\"b\": " + std::string(63, '[') + "1" + std::string(63, ']') + "}}",
         "at byte 75: expected values nested at most 64 deep"},
    };
    // In the two cases nested too deep, the offset is one past the bracket that opens level 65. Of
    // 100 brackets from byte 0, the 65th is at byte 64, hence 65. Inside two objects the brackets
    // start at byte 12 and the 63rd, at byte 74, opens level 65, hence 75. The text below reaches
    // 64 exactly: two objects and 62 brackets.
    for (const auto& c : cases) EXPECT_EQ(FaultOf(c.strText), c.strFault) << c.strText;
    // As deep as may be, anywhere in the text.
    EXPECT_EQ(FaultOf(strHead + "], \"x\": {\"b\": " + std::string(62, '[') + "1" +
                      std::string(62, ']') + "}}"),
              "(no fault)");
}

// What is not JSON at all is the JSON library's to word; the offset is the byte where the
// text goes wrong (a token that does not belong, where it begins), and the words are one
// line whatever bytes the text holds.
TEST(ExportManifestTest, TextThatIsNotJsonIsAFaultAtItsByte) {
    // Texts with a 0 byte are built with an explicit length, or they would end at that byte and
    // test something else. Within a string or word the offset is the first byte that cannot
    // continue it: after the lone e9 at byte 13 the closing quote at 14 is the fault, while c0,
    // which can never begin a character, is itself the fault at 13. A number too large for a
    // double, 1e999, is reported where it begins.
    const struct {
        std::string strText;
        size_t nAt;
    } cases[] = {
        {"", 0},
        {"{\"a\": 1 \"b\": 2}", 8},
        {"{\"a\": 1,}", 8},
        {"[,1]", 1},
        {"{\"a\"::1}", 5},
        {"{\"a\": \"x\" \"y\"}", 10},
        {"{\"a\": \"x\" \"y\\u00e9\\\"\"}", 10},
        {"{\"a\": 1 -2.5e3}", 8},
        {"{\"a\": 1 true}", 8},
        {"{\"a\" 1}", 5},
        {"{\"a\": \"x\ny\"}", 8},
        {"{\"a\": \"\\q\"}", 8},
        {"{\"a\": \"caf\xc3\xa9 \xe9\"}", 14},
        {"{\"a\": \"caf\xc3\xa9 \xc0\xaf\"}", 13},
        {"{\"a\": \"\xed\xa0\x80\"}", 8},
        {"{\"a\": \"open", 11},
        {"{\"a\": 01}", 7},
        {"{\"a\": -}", 7},
        {"{\"a\": 1e999}", 6},
        {"{\"a\": tru}", 9},
        {"{} x", 3},
        {"{} {}", 3},
        {"{\"a\": 1} // note", 9},
        {"\xef\xbb\xbf{}", 0},
        {std::string("{\"a\": 1}\0", 9), 8},
        {std::string("{\"a\": 1}\0{", 10), 8},
        {"{\"a\": \"\x1b[31m\xe2\x80\xae\"}", 7},
        {std::string("{\"a\": \"\0\"}", 10), 7},
    };
    for (const auto& c : cases) {
        const std::string strFault = FaultOf(c.strText);
        const std::string strAt = "at byte " + std::to_string(c.nAt) + ": ";
        // Only the offset is compared exactly, and the check after it asks just that some words
        // follow, so a change in the JSON library's wording does not break the test.
        EXPECT_EQ(strFault.substr(0, strAt.size()), strAt) << c.strText << ": " << strFault;
        EXPECT_GT(strFault.size(), strAt.size()) << c.strText;
        for (char ch : strFault) {
            // The cast matters where char is signed: a byte from 0x80 up would be negative there,
            // count as below 0x20 and fail the test for no reason.
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
                << c.strText << ": " << strFault;
        }
        // These three bytes are U+202E, which turns the direction of the text shown after it. It
        // is no control byte, so the loop above would let it through if the message quoted it raw.
        EXPECT_EQ(strFault.find("\xe2\x80\xae"), std::string::npos) << strFault;
    }
}

// Every escape JSON has, in names written by hand: each reads back as the bytes it stands
// for, the pairs of surrogates as one character of four bytes; what is written again
// reads back the same.
TEST(ExportManifestTest, EveryEscapeOfAStringReadsBackAsItsBytes) {
    const struct {
        std::string strJson, strName;
    } cases[] = {
        {"a\\/b\\\\c\\\"d", "a/b\\c\"d"},
        {"\\b\\f\\n\\r\\t", "\b\f\n\r\t"},
        {"\\u0041\\u00e9\\u00E9\\u20ac\\u202e", "A\xc3\xa9\xc3\xa9\xe2\x82\xac\xe2\x80\xae"},
        {"\\ud83d\\ude00\\uD834\\uDD1E", "\xf0\x9f\x98\x80\xf0\x9d\x84\x9e"},
        {"\\udbff\\udfff", "\xf4\x8f\xbf\xbf"},
        {"\\u0000\\u001f\\u007f\\u0085", std::string("\0\x1f\x7f\xc2\x85", 5)},
        {"", ""},
    };
    std::string strText = "{\"format\": \"sorvel-export\", \"streams\": [";
    // All cases go into one manifest, as the streams of files f0, f1 and so on, which lets the
    // position in the list lead back to the case.
    for (size_t i = 0; i < std::size(cases); ++i) {
        strText += (i == 0 ? "" : ", ") + std::string("{\"file\": \"f") + std::to_string(i) +
                   "\", \"name\": \"" + cases[i].strJson + "\"}";
    }
    strText += "]}";
    const std::vector<CEntry> read = CExportManifest::Read(strText);
    ASSERT_EQ(read.size(), std::size(cases));
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(read[i].m_strName, cases[i].strName) << cases[i].strJson;
    // The second round goes through Write, so the control bytes, quotes and backslashes just
    // decoded have to be escaped again correctly.
    const std::vector<CEntry> again = CExportManifest::Read(Written(read));
    ASSERT_EQ(again.size(), read.size());
    for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(again[i].m_strName, read[i].m_strName);
}

// The CRC-32C of the iSCSI test vectors (RFC 3720, B.4) and the usual check value, the same
// by the processor's instruction and by the tables, whatever pieces the bytes come in.
TEST(ExportManifestTest, TheChecksumIsCrc32cEitherWayAndInAnyPieces) {
    using EWay = CCrc32c::EWay;
    std::string strRising, strFalling, strMixed;
    for (int i = 0; i < 32; ++i) {
        strRising += static_cast<char>(i);
        strFalling += static_cast<char>(31 - i);
    }
    // Bytes without a short repeating pattern, so that a step that takes the wrong bytes shows in
    // the sum. The ranges below reach at most 15 + 983 = 998, inside these 1000.
    for (int i = 0; i < 1000; ++i) strMixed += static_cast<char>((i * 7919) >> 3);
    const struct {
        std::string strBytes;
        uint32_t nCrc;
    } cases[] = {
        {"", 0},
        {"123456789", 0xe3069283},
        {std::string(32, '\0'), 0x8a9136aa},
        {std::string(32, '\xff'), 0x62a8ab43},
        {strRising, 0x46dd794e},
        {strFalling, 0x113fdb5c},
    };
    for (EWay eWay : {EWay::fastest, EWay::tables}) {
        SCOPED_TRACE(eWay == EWay::tables ? "tables" : "fastest");
        for (const auto& c : cases) {
            // Cuts at 0 and, for lengths that divide by 3, at the very end make one of the two
            // pieces empty, which must leave the sum as it is. The empty text still runs once,
            // with both pieces empty.
            for (size_t nCut = 0; nCut <= c.strBytes.size(); nCut += 3) {
                CCrc32c crc(eWay);
                crc.Add(c.strBytes.data(), nCut);
                crc.Add(c.strBytes.data() + nCut, c.strBytes.size() - nCut);
                EXPECT_EQ(crc.Get(), c.nCrc) << c.strBytes << " cut at " << nCut;
            }
        }
        // Every start and length against whole eight-byte steps, the two ways agree.
        for (size_t nStart = 0; nStart < 16; ++nStart) {
            // The lengths lie just below, at and just above one step of eight, and 983 is 122
            // steps with 7 bytes left over.
            for (size_t nLength : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{983}}) {
                CCrc32c crc(eWay), tables(EWay::tables);
                crc.Add(strMixed.data() + nStart, nLength);
                // The reference gets one byte a call, so it never has eight bytes at once to work
                // on. In the pass where eWay is tables too, this compares one long call with many
                // short ones.
                for (size_t i = 0; i < nLength; ++i) tables.Add(&strMixed[nStart + i], 1);
                EXPECT_EQ(crc.Get(), tables.Get()) << nStart << "+" << nLength;
            }
        }
    }
    // The same value stands for the five bytes of "readme" in the expected manifest of the first
    // test.
    EXPECT_EQ(CCrc32c::Of("hello", 5), 0x9a71bb4cu);
}

}  // namespace
