// The one UTF-8 decoder and the one rule of escaping names, which every host uses (the
// program's CTextForm and the Python package through text_c.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sorvel/EscapedText.h"
#include "sorvel/Utf8Text.h"
#include "sorvel/text_c.h"

namespace {

TEST(Utf8TextTest, DecodeGivesTheCodePointOfValidSequencesOnly) {
    const struct {
        std::string strBytes;
        size_t nLength;  // 0: no valid sequence starts there
        uint32_t nCode;
    } cases[] = {
        {"a", 1, 0x61},
        {std::string("\0", 1), 1, 0},
        {"\xc2\x80", 2, 0x80},
        {"\xdf\xbf", 2, 0x7FF},
        {"\xe0\xa0\x80", 3, 0x800},
        {"\xef\xbf\xbf", 3, 0xFFFF},
        {"\xf0\x90\x80\x80", 4, 0x10000},
        {"\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
        {"\xe2\x82\xacrest", 3, 0x20AC},  // only the sequence, not what follows
        {"\x80", 0, 0},                   // a continuation byte alone
        {"\xc0\xaf", 0, 0},               // overlong
        {"\xe0\x9f\xbf", 0, 0},           // overlong
        {"\xed\xa0\x80", 0, 0},           // a surrogate
        {"\xf4\x90\x80\x80", 0, 0},       // beyond U+10FFFF
        {"\xf8\x88\x80\x80\x80", 0, 0},   // a five-byte form
        {"\xe2\x82", 0, 0},               // cut short
        {"\xe2\x28\xac", 0, 0},           // a byte that does not continue it
    };
    for (const auto& c : cases) {
        const uint8_t* pb = reinterpret_cast<const uint8_t*>(c.strBytes.data());
        uint32_t nCode = 0xDEAD;
        EXPECT_EQ(CUtf8Text::Decode(pb, c.strBytes.size(), &nCode), c.nLength) << c.strBytes;
        EXPECT_EQ(nCode, c.nLength != 0 ? c.nCode : 0xDEAD) << c.strBytes;
        EXPECT_EQ(CUtf8Text::SequenceLength(pb, c.strBytes.size()), c.nLength) << c.strBytes;
    }
}

TEST(EscapedTextTest, TheCFormWritesTheRuleWithinItsBound) {
    const struct {
        std::string strText;
        int nFlags;
        const char* pszShown;
    } cases[] = {
        {"plain caf\xc3\xa9", 0, "plain caf\xc3\xa9"},
        {"a\nb\x7f", 0, "a\\x0ab\\x7f"},
        {"q'\\", 0, "q'\\"},
        {"q'\\", SORVEL_ESCAPE_QUOTE_CHARS, "q\\x27\\x5c"},
        {"csi\xc2\x9b", 0, "csi\\xc2\\x9b"},
        {"r\xe2\x80\xae"
         "b\xe2\x80\xaf",
         0,
         "r\\xe2\\x80\\xae"
         "b\xe2\x80\xaf"},
        {"lat\xe9", 0, "lat\\xe9"},
        {std::string("\xff\0", 2), 0, "\\xff\\x00"},
    };
    for (const auto& c : cases) {
        // The bound is exact for bytes that are all escaped; room past it stays untouched.
        std::string strOut(SORVEL_ESCAPE_MAX_GROWTH * c.strText.size() + 1, '#');
        const size_t n = SorvelEscapeText(c.strText.data(), c.strText.size(), c.nFlags, &strOut[0]);
        EXPECT_EQ(strOut.substr(0, n), c.pszShown) << c.pszShown;
        EXPECT_EQ(strOut.back(), '#');
        EXPECT_EQ(SorvelEscapeText(c.strText.data(), c.strText.size(), c.nFlags, nullptr), n);
        EXPECT_EQ(n, CEscapedText::Write(c.strText.data(), c.strText.size(),
                                         static_cast<unsigned>(c.nFlags), &strOut[0]));
    }
}

}  // namespace
