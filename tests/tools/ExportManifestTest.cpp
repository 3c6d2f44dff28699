// The manifest of an exported folder: what export writes reads back exactly, what people
// write by hand is read too, and a fault of either kind is named where it lies.
#include "tools/ExportManifest.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/ToolError.h"

namespace {

using CEntry = CExportManifest::CEntry;

std::string Written(const std::vector<CEntry>& entries) {
    std::ostringstream out;
    CExportManifest::Write(out, "data.sv", entries);
    return out.str();
}

std::string FaultOf(const std::string& strText) {
    try {
        CExportManifest::Read(strText);
    } catch (const CToolError& e) {
        return e.what();
    }
    return "(no fault)";
}

TEST(ExportManifestTest, WhatIsWrittenIsTheDocumentedObject) {
    EXPECT_EQ(Written({{"readme", "readme", 1, 5}}),
              "{\"format\": \"sorvel-export\", \"format_version\": 1, \"store\": \"data.sv\", "
              "\"streams\": [\n"
              "  {\"file\": \"readme\", \"name\": \"readme\", \"name_hex\": \"726561646d65\", "
              "\"version\": 1, \"size\": 5}\n"
              "]}\n");
    EXPECT_EQ(Written({}),
              "{\"format\": \"sorvel-export\", \"format_version\": 1, \"store\": \"data.sv\", "
              "\"streams\": []}\n");
}

TEST(ExportManifestTest, NamesOfAnyBytesAndEveryVersionReadBackExactly) {
    const std::vector<CEntry> entries = {
        {"%", "", INT32_MIN, 0},
        {"a%00b", std::string("a\0b", 3), INT32_MAX, 3},
        {"%ff%fe", "\xff\xfe", 0, 1},
        {"q", "quote\"back\\slash\n\x7f", -1, 2},
        {"caf%c3%a9", "caf\xc3\xa9", std::nullopt, 4},
    };
    const std::vector<CEntry> read = CExportManifest::Read(Written(entries));
    ASSERT_EQ(read.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(read[i].m_strFile, entries[i].m_strFile);
        EXPECT_EQ(read[i].m_strName, entries[i].m_strName) << entries[i].m_strFile;
        EXPECT_EQ(read[i].m_nVersion, entries[i].m_nVersion) << entries[i].m_strFile;
    }
}

TEST(ExportManifestTest, AHandWrittenManifestNamesStreamsByNameOrByFileName) {
    const std::vector<CEntry> read = CExportManifest::Read(
        " {\"streams\": [{\"file\": \"x\", \"name\": \"caf\\u00e9 \\ud83d\\ude00 \\u0000!\"},"
        "  {\"file\": \"a%2fb\", \"version\": -7}, {\"name_hex\": \"4142\", \"file\": \"y\"}],"
        "  \"format\": \"sorvel-export\", \"extra\": [null, true, 1.5e3, {}]}\n");
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].m_strName, std::string("caf\xc3\xa9 \xf0\x9f\x98\x80 \0!", 13));
    EXPECT_EQ(read[0].m_nVersion, std::nullopt);
    EXPECT_EQ(read[1].m_strName, "a/b");
    EXPECT_EQ(read[1].m_nVersion, -7);
    EXPECT_EQ(read[2].m_strName, "AB");
}

TEST(ExportManifestTest, AFaultIsNamedWhereItLies) {
    const std::string strHead = "{\"format\": \"sorvel-export\", \"streams\": [";
    const struct {
        std::string strText, strFault;
    } cases[] = {
        {"", "at byte 0: the text ends; expected a value"},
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
        {strHead + "{\"file\": \"a b\"}]}",
         "stream 1 (at byte 40): no \"name_hex\" or \"name\", and the file name 'a b' is not one "
         "that export gives a stream"},
        {"{\"a\": 1 \"b\": 2}", "at byte 8: expected a ',' or '}' after a member"},
        {"{\"a\": \"x\ny\"}", "at byte 8: expected an escape for a control character in a string"},
        {"{\"a\": \"\\q\"}",
         "at byte 8: expected one of \\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u after the backslash"},
        {"{\"a\": \"\\udc00\"}", "at byte 7: expected a high surrogate before the low one"},
        {"{\"a\": \"\\ud800x\"}", "at byte 7: expected the low half of a surrogate pair"},
        {"{\"a\": \"caf\xc3\xa9 \xe9\"}", "at byte 13: expected UTF-8 text in a string"},
        {"{\"a\": \"open", "at byte 11: the text ends; expected the string's closing quote"},
        {"{\"a\": 01}", "at byte 7: expected a ',' or '}' after a member"},
        {"{} x", "at byte 3: expected the end of the text after the value"},
        {std::string(100, '[') + std::string(100, ']'),
         "at byte 65: expected values nested at most 64 deep"},
    };
    for (const auto& c : cases) EXPECT_EQ(FaultOf(c.strText), c.strFault) << c.strText;
}

}  // namespace
