#include "tools/TextForm.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextFormTest, QuotedKeepsANameOnOneLineAndShowsUtf8AsItIs) {
    const struct {
        std::string strName;
        const char* pszQuoted;
    } cases[] = {
        {"alpha", "'alpha'"},
        {"", "''"},
        {"two words", "'two words'"},
        {"line\nbreak", "'line\\x0abreak'"},
        {std::string("nul\0in", 6), "'nul\\x00in'"},
        {"it's", "'it\\x27s'"},
        {"back\\slash", "'back\\x5cslash'"},
        {"del\x7f", "'del\\x7f'"},
        {"caf\xc3\xa9", "'caf\xc3\xa9'"},
    };
    for (const auto& c : cases) EXPECT_EQ(CTextForm::Quoted(c.strName), c.pszQuoted);
    EXPECT_EQ(CTextForm::Quoted("abcdef", 6, 3), "'abc'...");
}

TEST(TextFormTest, JsonEscapesControlsAndReplacesBytesThatAreNotUtf8) {
    const struct {
        std::string strName;
        const char* pszJson;
    } cases[] = {
        {"alpha", "\"alpha\""},
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"tab\there", "\"tab\\u0009here\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"bad\xff", "\"bad\\ufffd\""},
        {"cut\xc3", "\"cut\\ufffd\""},
        {"overlong\xc0\xaf", "\"overlong\\ufffd\\ufffd\""},
        {"surrogate\xed\xa0\x80", "\"surrogate\\ufffd\\ufffd\\ufffd\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CTextForm::Json(c.strName.data(), c.strName.size()), c.pszJson);
}

TEST(TextFormTest, HexGivesTwoLowerCaseDigitsPerByte) {
    const uint8_t ab[] = {0x00, 0x0F, 0xA0, 0xFF};
    EXPECT_EQ(CTextForm::Hex(ab, sizeof ab), "000fa0ff");
    EXPECT_EQ(CTextForm::Hex(ab, 0), "");
}

}  // namespace
