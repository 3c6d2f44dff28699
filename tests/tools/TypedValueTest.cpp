/*
 * Checks how typed values such as u8:7 turn into bytes and back, and the exact wording of the
 * refusals. One helper gives the bytes a written value encodes to, the other turns a thrown
 * CToolError into its text so that it compares as a string. Reading needs only a type, the bytes
 * and an offset, which a successful read moves on and a failed read must leave where it was.
 */
#include "tools/text/TypedValue.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/text/ToolError.h"

namespace {

// Starts from an empty vector because Encode appends, so the result is the image of this one
// value. A malformed argument throws here and fails the calling test.
std::vector<uint8_t> Encoded(const std::string& strArgument) {
    std::vector<uint8_t> bytes;
    CTypedValue::Parse(strArgument).Encode(bytes);
    return bytes;
}

// Catches CToolError alone; an exception of another type fails the test. The text for no error
// matches no expected message, so a refusal that never came shows up as a mismatch.
std::string ErrorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const CToolError& e) {
        return e.what();
    }
    return "(no error)";
}

// Each value's exact image in a stream: little-endian, text with one 0 byte, counted
// text with a u32 length and no 0 byte.
TEST(TypedValueTest, EncodesEachTypeAsItsBareLittleEndianImage) {
    // A leading 0 does not mean octal: u8:010 is ten, 0x0A. A negative i32 is stored in two's
    // complement, so -7 is 0xFFFFFFF9 and begins with F9. Only the first colon divides type from
    // value, which lets text:a:b keep its second one. The empty values differ: text still writes
    // its 0 byte, counted its four length bytes, and hex nothing.
    const struct {
        const char* pszArgument;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"u8:7", {0x07}},
        {"u8:255", {0xFF}},
        {"u16:7", {0x07, 0x00}},
        {"u16:0x1234", {0x34, 0x12}},
        {"u8:0x1a", {0x1A}},
        {"u16:0XaB", {0xAB, 0x00}},
        {"u8:010", {0x0A}},
        {"u32:7", {0x07, 0x00, 0x00, 0x00}},
        {"u32:4294967295", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"i32:-7", {0xF9, 0xFF, 0xFF, 0xFF}},
        {"i32:-2147483648", {0x00, 0x00, 0x00, 0x80}},
        {"i32:2147483647", {0xFF, 0xFF, 0xFF, 0x7F}},
        {"i32:-0x1A", {0xE6, 0xFF, 0xFF, 0xFF}},
        {"u64:7", {0x07, 0, 0, 0, 0, 0, 0, 0}},
        {"u64:0x0102030405060708", {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {"text:hello", {'h', 'e', 'l', 'l', 'o', 0}},
        {"text:", {0}},
        {"text:a:b", {'a', ':', 'b', 0}},
        {"counted:hello", {5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'}},
        {"counted:", {0, 0, 0, 0}},
        {"hex:00ff", {0x00, 0xFF}},
        {"hex:DEADbeef", {0xDE, 0xAD, 0xBE, 0xEF}},
        {"hex:", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Encoded(c.pszArgument), c.expected) << c.pszArgument;
}

TEST(TypedValueTest, RefusesMalformedValuesSayingWhatIsWrong) {
    // Bad digits and bad range are separate refusals: 7x is no number, while 300 is one that u8
    // cannot hold. 18446744073709551616 is 2 to the power 64 and must be refused rather than wrap
    // to 0. The range message repeats the number as written, 0x100 and not 256.
    const struct {
        const char* pszArgument;
        const char* pszMessage;
    } cases[] = {
        {"u8:300", "'u8:300': 300 does not fit in u8 (0 to 255)"},
        {"u16:65536", "'u16:65536': 65536 does not fit in u16 (0 to 65535)"},
        {"u32:4294967296", "'u32:4294967296': 4294967296 does not fit in u32 (0 to 4294967295)"},
        {"u64:18446744073709551616",
         "'u64:18446744073709551616': 18446744073709551616 does not fit in u64 (0 to "
         "18446744073709551615)"},
        {"i32:-99999999999999999999",
         "'i32:-99999999999999999999': -99999999999999999999 does not fit in i32 (-2147483648 to "
         "2147483647)"},
        {"i32:2147483648",
         "'i32:2147483648': 2147483648 does not fit in i32 (-2147483648 to 2147483647)"},
        {"i32:-2147483649",
         "'i32:-2147483649': -2147483649 does not fit in i32 (-2147483648 to 2147483647)"},
        {"u8:-1", "'u8:-1': '-1' is not a number of an unsigned type"},
        {"u8:", "'u8:': '' is not a number"},
        {"u8:7x", "'u8:7x': '7x' is not a number"},
        {"u8:0x", "'u8:0x': '0x' is not a number"},
        // Letters are digits of hex alone.
        {"u8:1a", "'u8:1a': '1a' is not a number"},
        {"u8:a", "'u8:a': 'a' is not a number"},
        {"u32:A", "'u32:A': 'A' is not a number"},
        {"u64:9f", "'u64:9f': '9f' is not a number"},
        {"u16:0x1g", "'u16:0x1g': '0x1g' is not a number"},
        {"i32:-1a", "'i32:-1a': '-1a' is not a number"},
        {"i32:1A", "'i32:1A': '1A' is not a number"},
        {"i32:-0x1g", "'i32:-0x1g': '-0x1g' is not a number"},
        {"u8:0x100", "'u8:0x100': 0x100 does not fit in u8 (0 to 255)"},
        {"i32:-", "'i32:-': '-' is not a number"},
        {"hex:zz", "'hex:zz': 'zz' is not a hex byte"},
        {"hex:0", "'hex:0': hex needs two digits for each byte"},
        {"hex:00f", "'hex:00f': hex needs two digits for each byte"},
        {"f32:1", "'f32:1': unknown type 'f32' (use u8, u16, u32, u64, i32, text, counted or hex)"},
        {"hello",
         "'hello': a value is written as type:value, with type one of u8, u16, u32, u64, i32, "
         "text, "
         "counted or hex"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf([&] { CTypedValue::Parse(c.pszArgument); }), c.pszMessage)
            << c.pszArgument;
    }
}

TEST(TypedValueTest, ReadsBackWhatWasWrittenOneValueAfterAnother) {
    const std::vector<std::string> values = {
        "u8:7",           "u16:7",    "u32:7",
        "i32:-7",         "u64:7",    "text:hello",
        "counted:hi",     "hex:00ff", "u64:18446744073709551615",
        "i32:-2147483648"};
    // Matches values index by index. The bytes carry no types, so the reader names them in the
    // order of writing, and raw hex has no length or end mark, hence the count in hex:2.
    const std::vector<std::string> types = {"u8",   "u16",     "u32",   "i32", "u64",
                                            "text", "counted", "hex:2", "u64", "i32"};
    const std::vector<std::string> expected = {
        "7", "7", "7", "-7", "7", "hello", "hi", "00ff", "18446744073709551615", "-2147483648"};
    std::vector<uint8_t> bytes;
    for (const std::string& str : values) CTypedValue::Parse(str).Encode(bytes);
    // Decode moves this past what it read: 1 after the u8, 3 after the u16, 7 after the u32.
    size_t nOffset = 0;
    for (size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(CTypedValue::ParseType(types[i]).Decode(bytes.data(), bytes.size(), &nOffset),
                  expected[i])
            << types[i];
    }
    // Shows that the last read also took its exact size, which no later read would reveal.
    EXPECT_EQ(nOffset, bytes.size());
}

TEST(TypedValueTest, AValueThatWouldRunPastTheEndSaysWhereTheBytesEnd) {
    // From byte 2 the bytes 9, 0, 0, 0 read as a length of 9. Its characters would start at byte 6
    // and end at 6 + 9 = 15, but the bytes end at 8. From byte 6 only x and y are left, too few
    // for a u32 and without a closing 0.
    const std::vector<uint8_t> bytes = {'a', 'b', 9, 0, 0, 0, 'x', 'y'};
    const struct {
        const char* pszType;
        size_t nOffset;
        const char* pszMessage;
    } cases[] = {
        {"u32", 6, "the stream ends at byte 8: u32 at byte 6 needs 4 bytes"},
        {"u64", 1, "the stream ends at byte 8: u64 at byte 1 needs 8 bytes"},
        {"u8", 8, "the stream ends at byte 8: u8 at byte 8 needs 1 byte"},
        {"hex:3", 6, "the stream ends at byte 8: hex at byte 6 needs 3 bytes"},
        {"text", 6, "the stream ends at byte 8: the text at byte 6 has no 0 byte before it"},
        {"counted", 2,
         "the stream ends at byte 8: the counted text at byte 2 claims 9 characters, which would "
         "end "
         "at byte 15"},
        {"counted", 6,
         "the stream ends at byte 8: the length of a counted text at byte 6 needs 4 bytes"},
    };
    for (const auto& c : cases) {
        size_t nOffset = c.nOffset;
        EXPECT_EQ(ErrorOf([&] {
                      CTypedValue::ParseType(c.pszType).Decode(bytes.data(), bytes.size(),
                                                               &nOffset);
                  }),
                  c.pszMessage)
            << c.pszType << " at " << c.nOffset;
        // Matters most for the counted text at byte 2, whose length is read before its characters
        // are found missing: the offset must still be 2, not 6.
        EXPECT_EQ(nOffset, c.nOffset) << "a failed read leaves the offset";
    }
}

TEST(TypedValueTest, RefusesUnknownTypesToRead) {
    EXPECT_EQ(ErrorOf([] { CTypedValue::ParseType("hex"); }),
              "'hex': unknown type to read (use u8, u16, u32, u64, i32, text, counted or hex:N)");
    EXPECT_EQ(ErrorOf([] { CTypedValue::ParseType("u8:7"); }),
              "'u8:7': unknown type to read (use u8, u16, u32, u64, i32, text, counted or hex:N)");
    EXPECT_EQ(ErrorOf([] { CTypedValue::ParseType("hex:x"); }),
              "'hex:x': hex:N reads N raw bytes, N a number up to 2147483647");
    EXPECT_EQ(ErrorOf([] { CTypedValue::ParseType("hex:2147483648"); }),
              "'hex:2147483648': hex:N reads N raw bytes, N a number up to 2147483647");
    EXPECT_EQ(ErrorOf([] { CTypedValue::ParseType("hex:1a"); }),
              "'hex:1a': hex:N reads N raw bytes, N a number up to 2147483647");
    // hex:N reads exactly N bytes, N in either form.
    const std::vector<uint8_t> bytes(27, 0xAB);
    // 0x1a is 26, so all three spellings ask for 26 bytes, shown as 52 digits. The buffer has one
    // byte more, so a read that took all that is left would fail here.
    std::string strHex;
    for (int i = 0; i < 26; ++i) strHex += "ab";
    for (const char* pszType : {"hex:26", "hex:0x1a", "hex:0X1A"}) {
        size_t nOffset = 0;
        EXPECT_EQ(CTypedValue::ParseType(pszType).Decode(bytes.data(), bytes.size(), &nOffset),
                  strHex)
            << pszType;
        EXPECT_EQ(nOffset, 26u) << pszType;
    }
    EXPECT_EQ(CTypedValue::ParseType("hex:0").GetType(), CTypedValue::typeHex);
}

}  // namespace
