#include "tools/text/TextForm.h"

#include <gtest/gtest.h>

#include <cerrno>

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
        {"nbsp\xc2\xa0", "'nbsp\xc2\xa0'"},
        // C1 controls, which terminals obey, and bytes that are not UTF-8.
        {"csi\xc2\x9b", "'csi\\xc2\\x9b'"},
        {"nel\xc2\x85", "'nel\\xc2\\x85'"},
        {"bad\xff", "'bad\\xff'"},
        {"cut\xe2\x82", "'cut\\xe2\\x82'"},
        {"overlong\xc0\xaf", "'overlong\\xc0\\xaf'"},
        {"beyond\xf4\x90\x80\x80", "'beyond\\xf4\\x90\\x80\\x80'"},
    };
    for (const auto& c : cases) EXPECT_EQ(CTextForm::Quoted(c.strName), c.pszQuoted);
    EXPECT_EQ(CTextForm::Quoted("abcdef", 6, 3), "'abc'...");
    // A cut never splits a character into escapes.
    EXPECT_EQ(CTextForm::Quoted("\xc3\xa9\xc3\xa9\xc3\xa9", 6, 3), "'\xc3\xa9'...");
    EXPECT_EQ(CTextForm::Escaped("a'b\\c\n"), "a\\x27b\\x5cc\\x0a");
}

TEST(TextFormTest, BidirectionalControlsAreEscapedAndTheirNeighboursShown) {
    const struct {
        const char* pszText;
        const char* pszEscaped;
    } cases[] = {
        // Each control, one \xHH per byte, at both ends of its ranges.
        {"\xe2\x80\xaa", "\\xe2\\x80\\xaa"},  // U+202A, left-to-right embedding
        {"\xe2\x80\xae", "\\xe2\\x80\\xae"},  // U+202E, right-to-left override
        {"\xe2\x81\xa6", "\\xe2\\x81\\xa6"},  // U+2066, left-to-right isolate
        {"\xe2\x81\xa9", "\\xe2\\x81\\xa9"},  // U+2069, pop directional isolate
        {"\xe2\x80\x8e", "\\xe2\\x80\\x8e"},  // U+200E, left-to-right mark
        {"\xe2\x80\x8f", "\\xe2\\x80\\x8f"},  // U+200F, right-to-left mark
        {"\xd8\x9c", "\\xd8\\x9c"},           // U+061C, Arabic letter mark
        // Their neighbours are text and stay as they are.
        {"\xe2\x80\xa9", "\xe2\x80\xa9"},  // U+2029
        {"\xe2\x80\xaf", "\xe2\x80\xaf"},  // U+202F
        {"\xe2\x81\xa5", "\xe2\x81\xa5"},  // U+2065
        {"\xe2\x81\xaa", "\xe2\x81\xaa"},  // U+206A
        {"\xe2\x80\x8d", "\xe2\x80\x8d"},  // U+200D, the zero-width joiner
        {"\xd8\x9b", "\xd8\x9b"},          // U+061B
        // A name that would show as "invoiceexe.pdf".
        {"invoice\xe2\x80\xae"
         "fdp.exe",
         "invoice\\xe2\\x80\\xaefdp.exe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CTextForm::Escaped(c.pszText), c.pszEscaped) << c.pszText;
        EXPECT_EQ(CTextForm::OneLine(c.pszText), c.pszEscaped) << c.pszText;
        EXPECT_EQ(CTextForm::Quoted(std::string(c.pszText)), "'" + std::string(c.pszEscaped) + "'");
    }
    // Escaped text is all ASCII there: a column for each character of the escape.
    EXPECT_EQ(CTextForm::Width(CTextForm::Escaped("a\xe2\x80\xae"
                                                  "b")),
              14u);
}

TEST(TextFormTest, OneLineEscapesWhatATerminalWouldObeyAndKeepsTheWords) {
    EXPECT_EQ(CTextForm::OneLine("at 'x\\x0a': two\nlines\r\xc2\x9b\xff caf\xc3\xa9"),
              "at 'x\\x0a': two\\x0alines\\x0d\\xc2\\x9b\\xff caf\xc3\xa9");
    CFileException e("cannot open", ENOENT, "a\nb'c");
    EXPECT_EQ(CTextForm::FileFault(e), "cannot open 'a\\x0ab\\x27c': No such file or directory");
}

TEST(TextFormTest, WidthCountsTerminalColumns) {
    const struct {
        const char* psz;
        size_t nWidth;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"caf\xc3\xa9", 4},
        {"cafe\xcc\x81", 4},              // a combining accent takes no column
        {"\xe6\x97\xa5\xe6\x9c\xac", 4},  // two wide characters
        {"\xef\xbc\xa1", 2},              // a full-width letter
        {"\xf0\x9f\x98\x80", 2},          // an emoji
        {"\xe2\x82\xac", 1},              // the euro sign
    };
    for (const auto& c : cases) EXPECT_EQ(CTextForm::Width(c.psz), c.nWidth) << c.psz;
}

TEST(TextFormTest, IsUtf8TellsValidTextFromBytes) {
    EXPECT_TRUE(CTextForm::IsUtf8("caf\xc3\xa9", 5));
    EXPECT_TRUE(CTextForm::IsUtf8("", 0));
    EXPECT_FALSE(CTextForm::IsUtf8("caf\xc3", 4));
    EXPECT_FALSE(CTextForm::IsUtf8("\xf4\x90\x80\x80", 4));
}

TEST(TextFormTest, HexGivesTwoLowerCaseDigitsPerByte) {
    const uint8_t ab[] = {0x00, 0x0F, 0xA0, 0xFF};
    EXPECT_EQ(CTextForm::Hex(ab, sizeof ab), "000fa0ff");
    EXPECT_EQ(CTextForm::Hex(ab, 0), "");
}

}  // namespace
