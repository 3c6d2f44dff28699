// The program's JSON form: strings of any bytes written by its rule (and read back by the
// JSON library as the text they show), values on one line, and the writer's lines.
#include "tools/text/JsonText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>

#include "tools/text/JsonWriter.h"
#include "tools/text/TextForm.h"

namespace {

using json = nlohmann::ordered_json;

// Passes pointer and length, so a 0 byte inside str is data and not its end. Appending to an empty
// string makes the result exactly the quoted form.
std::string StringOf(const std::string& str) {
    std::string strText;
    CJsonText::AppendString(strText, str.data(), str.size());
    return strText;
}

TEST(JsonTextTest, StringsKeepUtf8AndEscapeControlsAndBytesThatAreNotUtf8) {
    // Each name is a std::string so that one can hold a 0 byte, given with its length of 9. In the
    // "cut" case with \xe2\x82, both bytes of the unfinished sequence are replaced one by one and
    // the 'a' survives; its literal is split because \x82a would read as a single escape. The last
    // two rows sit on either side of U+10FFFF, the highest code point.
    const struct {
        std::string strName;
        const char* pszJson;
    } cases[] = {
        {"alpha", "\"alpha\""},
        {"", "\"\""},
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"a/b", "\"a/b\""},
        // Every control by its number, never \n or \t: scripts read these bytes.
        {"tab\there\nand\r\b\f", "\"tab\\u0009here\\u000aand\\u000d\\u0008\\u000c\""},
        {std::string("nul\0one\x1f\x7f", 9), "\"nul\\u0000one\\u001f\\u007f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        // The C1 and the bidirectional controls are escaped; their neighbours pass.
        {"\xc2\x80\xc2\x9f\xc2\xa0", "\"\\u0080\\u009f\xc2\xa0\""},
        {"bidi\xe2\x80\xaex\xe2\x80\xaf", "\"bidi\\u202ex\xe2\x80\xaf\""},
        {"\xe2\x81\xa6\xe2\x80\x8f\xd8\x9c", "\"\\u2066\\u200f\\u061c\""},
        // One U+FFFD for each byte that is not part of valid UTF-8.
        {"bad\xff", "\"bad\\ufffd\""},
        {"cut\xc3", "\"cut\\ufffd\""},
        {"cut\xe2\x82"
         "a",
         "\"cut\\ufffd\\ufffda\""},
        {"overlong\xc0\xaf", "\"overlong\\ufffd\\ufffd\""},
        {"surrogate\xed\xa0\x80", "\"surrogate\\ufffd\\ufffd\\ufffd\""},
        {"beyond\xf4\x90\x80\x80", "\"beyond\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"last\xf4\x8f\xbf\xbf", "\"last\xf4\x8f\xbf\xbf\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringOf(c.strName), c.pszJson) << CTextForm::Escaped(c.strName);
        // Both ways in must give the same text.
        EXPECT_EQ(CJsonText::Of(c.strName), c.pszJson) << CTextForm::Escaped(c.strName);
    }
}

// Any bytes give JSON that the library reads, and valid UTF-8 reads back as itself.
TEST(JsonTextTest, AnyBytesGiveJsonThatReadsBackAsTheTextShown) {
    // A fixed seed repeats the same inputs on every run, so a failure can be reproduced.
    std::mt19937 random(20261225);
    // Five chars hold the longest piece, four bytes, and its terminator.
    const char achPieces[][5] = {"a",        "\"",           "\\",
                                 "\x01",     "\x7f",         "\xc2\x85",
                                 "\xc3\xa9", "\xe2\x80\xae", "\xf0\x9f\x98\x80",
                                 "\xff",     "\xc3",         "\xed\xa0"};
    for (int nRound = 0; nRound < 2000; ++nRound) {
        std::string str;
        const int nPieces = static_cast<int>(random() % 12);
        for (int i = 0; i < nPieces; ++i) str += achPieces[random() % std::size(achPieces)];
        // The extra byte may be 0, which no piece contains, or may complete a \xc3 just before it
        // into valid UTF-8.
        if (nRound % 3 == 0) str += std::string(1, static_cast<char>(random() % 256));
        const std::string strText = StringOf(str);
        json value;
        ASSERT_NO_THROW(value = json::parse(strText)) << strText;
        ASSERT_TRUE(value.is_string());
        // Invalid bytes come back as U+FFFD, so only valid input can equal what was read.
        if (CTextForm::IsUtf8(str.data(), str.size())) {
            EXPECT_EQ(value.get<std::string>(), str);
        }
    }
}

TEST(JsonTextTest, ValuesAreWrittenOnOneLineInTheOrderGiven) {
    // The ordered type keeps "z" before "a". The value of "a" is 2^64 - 1, which a double could
    // not hold exactly. A braced list becomes an object only when each element is a pair starting
    // with a string; "list" is therefore an array and "inner" an object.
    const json value = {{"z", -2147483648LL},
                        {"a", 18446744073709551615ULL},
                        {"list", {1, true, nullptr, "x"}},
                        {"empty", json::object()},
                        {"none", json::array()},
                        {"inner", {{"b", false}, {"a", 0}}}};
    EXPECT_EQ(CJsonText::Of(value),
              "{\"z\": -2147483648, \"a\": 18446744073709551615, \"list\": [1, true, null, \"x\"], "
              "\"empty\": {}, \"none\": [], \"inner\": {\"b\": false, \"a\": 0}}");
}

TEST(JsonTextTest, TheWriterPutsMembersAndItemsOnTheirLines) {
    std::ostringstream out;
    CJsonWriter writer(out);
    writer.Member("file", "a\nb");
    writer.Member("count", 2);
    // A list without items closes on the same line as [].
    writer.BeginList("empty");
    writer.EndList();
    // The true starts this member on a new line, indented by one space, as it does for "last"
    // below; "count" and "empty" go on along the first line.
    writer.BeginList("items", true);
    writer.Item({{"n", 1}});
    writer.Item({{"n", 2}});
    writer.EndList();
    writer.Member("last", nullptr, true);
    // Writes the closing brace and the final newline, without which the text would not parse
    // below.
    writer.End();
    EXPECT_EQ(out.str(),
              "{\"file\": \"a\\u000ab\", \"count\": 2, \"empty\": [],\n"
              " \"items\": [\n"
              "  {\"n\": 1},\n"
              "  {\"n\": 2}\n"
              "],\n"
              " \"last\": null}\n");
    json parsed;
    ASSERT_NO_THROW(parsed = json::parse(out.str()));
    EXPECT_EQ(parsed["file"], "a\nb");
    EXPECT_EQ(parsed["items"].size(), 2u);
}

}  // namespace
