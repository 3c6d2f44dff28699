/*
 * Checks that a string keeps its exact length, its bytes and a closing 0 byte through
 * construction, copy, move, assignment and resizing. Text makes the sample characters and
 * ExpectHolds compares all three properties, so most tests change a string and then call it.
 * Several tests repeat their steps over kLengths, because short and long strings are stored
 * differently.
 */
#include "sorvel/String.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// Lengths on both sides of the boundary between inline and heap strings.
const uint32_t kLengths[] = {0, 1, 14, 15, 16, 17, 254, 65536};

// The letter depends on the index and wraps after 'z', so index 26 is 'a' again and characters
// copied from a slightly wrong offset show up.
std::string Text(uint32_t n) {
    std::string s(n, '\0');
    for (uint32_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

void ExpectHolds(const CString& str, const std::string& expected) {
    // A wrong length ends this helper before the characters are read; the calling test goes on.
    ASSERT_EQ(str.GetLength(), expected.size());
    EXPECT_EQ(std::string(str.GetString(), str.GetLength()), expected);
    EXPECT_EQ(str.GetString()[str.GetLength()], '\0') << "the characters end with a 0 byte";
}

TEST(StringTest, DefaultIsEmptyAndTerminated) {
    CString str;
    EXPECT_TRUE(str.IsEmpty());
    ExpectHolds(str, "");
    ExpectHolds(CString(static_cast<const char*>(nullptr)), "");
}

TEST(StringTest, MadeFromTextCopiedMovedAndAssignedAtEveryLength) {
    for (uint32_t n : kLengths) {
        SCOPED_TRACE(n);
        std::string text = Text(n);
        CString str(text.c_str());
        ExpectHolds(str, text);

        CString copy(str);
        ExpectHolds(copy, text);
        // This holds at length 0 too, so two empty strings may not share one buffer.
        EXPECT_NE(copy.GetString(), str.GetString()) << "a copy owns its characters";

        CString assigned("x");
        assigned = str;
        ExpectHolds(assigned, text);
        ExpectHolds(str, text);

        CString moved(std::move(copy));
        ExpectHolds(moved, text);
        ExpectHolds(copy, "");  // NOLINT(bugprone-use-after-move): a moved-from string is empty

        // The target already holds 40 characters, so the move has to replace old contents whether
        // n is 0 or 65536.
        CString moveAssigned(Text(40).c_str());
        moveAssigned = std::move(moved);
        ExpectHolds(moveAssigned, text);

        CString fromText;
        fromText = text.c_str();
        ExpectHolds(fromText, text);
    }
}

TEST(StringTest, HoldsZeroBytesInsideWhenMadeWithALength) {
    for (uint32_t n : {3u, 20u}) {
        std::string bytes = Text(n);
        bytes[1] = '\0';
        CString str(bytes.data(), n);
        ExpectHolds(str, bytes);
        EXPECT_EQ(std::string(str.GetString()), "a")
            << "NUL-terminated readers stop at the first 0";
        CString copy = str;
        EXPECT_TRUE(copy == str);
    }
}

TEST(StringTest, SelfAssignmentAndAssignmentFromItsOwnCharacters) {
    for (uint32_t n : kLengths) {
        std::string text = Text(n);
        CString str(text.c_str());
        CString& alias = str;
        str = alias;
        ExpectHolds(str, text);
        // The source lies inside the string's own buffer, so the assignment must not free or
        // overwrite it before it is copied. From 254 characters, 252 remain; lengths up to 2 start
        // at offset 0.
        str = str.GetString() + (n > 2 ? 2 : 0);
        ExpectHolds(str, text.substr(n > 2 ? 2 : 0));
    }
}

TEST(StringTest, GetBufferSetLengthKeepsThePrefixAndClearsNewSpace) {
    struct Case {
        uint32_t nFrom, nTo;
    };
    for (Case c : {Case{3, 10}, Case{10, 3}, Case{10, 40}, Case{40, 10}, Case{40, 100},
                   Case{100, 40}, Case{5, 0}}) {
        SCOPED_TRACE(std::to_string(c.nFrom) + " -> " + std::to_string(c.nTo));
        std::string text = Text(c.nFrom);
        CString str(text.c_str());
        char* pch = str.GetBufferSetLength(c.nTo);
        EXPECT_EQ(pch, str.GetString());
        // Cut first, then padded: 3 to 10 expects "abc" and seven 0 bytes, 10 to 3 just "abc".
        std::string expected = text.substr(0, c.nTo);
        expected.resize(c.nTo, '\0');
        ExpectHolds(str, expected);
        // At length 0 the only byte to write is the closing 0, which is given its own value again.
        pch[c.nTo > 0 ? c.nTo - 1 : 0] = c.nTo > 0 ? 'Z' : '\0';
        if (c.nTo > 0) {
            EXPECT_EQ(str.GetString()[c.nTo - 1], 'Z');
        }
    }
}

TEST(StringTest, CompareOrdersUnsignedBytesWithAProperPrefixFirst) {
    EXPECT_LT(CString("B").Compare("a"), 0);
    EXPECT_LT(CString("a").Compare("ab"), 0);
    EXPECT_GT(CString("ab").Compare("a"), 0);
    EXPECT_EQ(CString("ab").Compare("ab"), 0);
    // As a signed char 0xE9 would be negative and sort before 'z'.
    EXPECT_GT(CString("\xe9").Compare("z"), 0) << "bytes above 0x7F sort after ASCII";
}

TEST(StringTest, EqualityLooksAtLengthAndEveryByte) {
    EXPECT_TRUE(CString("abc") == CString("abc"));
    EXPECT_TRUE(CString("abc") != CString("abd"));
    // Both begin with "ab"; only the lengths, 2 and 3, tell them apart.
    EXPECT_TRUE(CString("ab", 2) != CString("ab\0", 3));
}

TEST(StringTest, EmptyReleasesAndResets) {
    CString str(Text(30).c_str());
    str.Empty();
    ExpectHolds(str, "");
    str = "again";
    ExpectHolds(str, "again");
}

}  // namespace
