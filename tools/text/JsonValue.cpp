/*
 * Reads JSON text into a tree of values by recursive descent. Parse() runs a CParser over the
 * text; its methods share one cursor, m_nAt, and each leaves it just after what it took. The first
 * fault throws, so a caller gets either the whole tree or none of it. Numbers stay as text until
 * AsInteger() converts them, and Find() looks a member up by its decoded name.
 */
#include "tools/text/JsonValue.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"
#include "tools/text/Utf8Text.h"

// Holds the text and the cursor for one parse. ParseValue() chooses the kind of value by its first
// character and calls itself for members and items.
class CJsonValue::CParser {
public:
    explicit CParser(const std::string& strText) : m_str(strText) {}

    CJsonValue ParseAll() {
        SkipSpace();
        CJsonValue value = ParseValue(0);
        SkipSpace();
        // Without this test, a text such as "1 2" would pass as the value 1.
        if (m_nAt != m_str.size()) Fail("the end of the text after the value");
        return value;
    }

private:
    [[noreturn]] void Fail(const std::string& strExpected) const { FailAt(m_nAt, strExpected); }
    // A fault at the end of the text says so: "[1" gives "at byte 2: the text ends; expected a ','
    // or ']' after an item".
    [[noreturn]] void FailAt(size_t nAt, const std::string& strExpected) const {
        throw CToolError("at byte " + std::to_string(nAt) + ": " +
                         (nAt < m_str.size() ? "" : "the text ends; ") + "expected " + strExpected);
    }
    // The name shown between double quotes, so those are escaped too.
    [[noreturn]] void FailTwice(size_t nAt, const std::string& strKey) const {
        std::string strShown;
        for (char ch : CTextForm::Escaped(strKey))
            strShown += ch == '"' ? "\\x22" : std::string(1, ch);
        throw CToolError("at byte " + std::to_string(nAt) + ": the member \"" + strShown +
                         "\" is given twice in one object");
    }
    bool AtEnd() const { return m_nAt >= m_str.size(); }
    // The end reads as a 0 byte, which the text may also hold, so callers pair this with AtEnd()
    // where the two must be told apart.
    char Peek() const { return AtEnd() ? '\0' : m_str[m_nAt]; }
    void SkipSpace() {
        // strchr() also finds the terminating 0 of its list, so a 0 byte in the text has to be
        // ruled out separately or it would count as white space.
        while (!AtEnd() && std::strchr(" \t\r\n", m_str[m_nAt]) != nullptr && m_str[m_nAt] != 0)
            ++m_nAt;
    }
    void Expect(char ch, const char* pszWhat) {
        if (Peek() != ch || AtEnd()) Fail(pszWhat);
        ++m_nAt;
    }
    // Moves the cursor only on a match, so several words can be tried in turn from the same place.
    // It does not look at what follows the word: in "truex" the x is left for the caller to
    // refuse.
    bool TakeWord(const char* pszWord) {
        size_t n = std::strlen(pszWord);
        if (m_str.compare(m_nAt, n, pszWord) != 0) return false;
        m_nAt += n;
        return true;
    }

    // Expects the cursor on the value's first character, white space already skipped, since that
    // position becomes the value's offset. nDepth counts the containers around the value: the
    // outermost has 0, a value at depth 64 is still read and one at 65 fails. The test comes
    // before anything is read, which bounds the recursion.
    CJsonValue ParseValue(int nDepth) {
        if (nDepth > kMaxDepth)
            Fail("values nested at most " + std::to_string(kMaxDepth) + " deep");
        CJsonValue value;
        value.m_nOffset = m_nAt;
        char ch = Peek();
        if (AtEnd()) Fail("a value");
        if (ch == '{') {
            value.m_eType = EType::object;
            ++m_nAt;
            SkipSpace();
            // The only place where a closing brace may stand instead of a member. After a comma
            // the loop demands a name, so {"a":1,} fails at byte 7.
            if (Peek() == '}' && !AtEnd()) {
                ++m_nAt;
                return value;
            }
            // A name given twice would leave readers to pick one, and they differ in which.
            std::set<std::string> names;
            for (;;) {
                SkipSpace();
                if (Peek() != '"' || AtEnd()) Fail("a member's name in quotes");
                const size_t nKeyAt = m_nAt;
                std::string strKey = ParseString();
                if (!names.insert(strKey).second) FailTwice(nKeyAt, strKey);
                SkipSpace();
                Expect(':', "a ':' after a member's name");
                SkipSpace();
                CJsonValue member = ParseValue(nDepth + 1);
                value.m_members.emplace_back(std::move(strKey), std::move(member));
                SkipSpace();
                if (Peek() == ',' && !AtEnd()) {
                    ++m_nAt;
                    continue;
                }
                Expect('}', "a ',' or '}' after a member");
                return value;
            }
        }
        if (ch == '[') {
            value.m_eType = EType::array;
            ++m_nAt;
            SkipSpace();
            if (Peek() == ']' && !AtEnd()) {
                ++m_nAt;
                return value;
            }
            // As with objects, a comma must be followed by another item: in [1,] ParseValue()
            // meets the bracket and fails.
            for (;;) {
                SkipSpace();
                value.m_items.push_back(ParseValue(nDepth + 1));
                SkipSpace();
                if (Peek() == ',' && !AtEnd()) {
                    ++m_nAt;
                    continue;
                }
                Expect(']', "a ',' or ']' after an item");
                return value;
            }
        }
        if (ch == '"') {
            value.m_eType = EType::string;
            value.m_strText = ParseString();
            return value;
        }
        if (TakeWord("true") || TakeWord("false")) {
            value.m_eType = EType::boolean;
            // ch was read before the word was taken, so it still tells true from false.
            value.m_bValue = ch == 't';
            return value;
        }
        // A new value already has the type null, so nothing needs setting.
        if (TakeWord("null")) return value;
        if (ch == '-' || (ch >= '0' && ch <= '9')) {
            value.m_eType = EType::number;
            value.m_strText = ParseNumber();
            return value;
        }
        Fail("a value");
    }

    // Checks the form and returns the characters unchanged, so "1.50" keeps its last zero and no
    // precision is lost here.
    std::string ParseNumber() {
        size_t nStart = m_nAt;
        auto Digits = [&]() {
            size_t n = 0;
            while (!AtEnd() && m_str[m_nAt] >= '0' && m_str[m_nAt] <= '9') ++m_nAt, ++n;
            return n;
        };
        if (Peek() == '-') ++m_nAt;
        // A leading 0 stands alone as the integer part. In "012" the number ends after the 0, and
        // the caller then fails at byte 1.
        if (Peek() == '0' && !AtEnd()) {
            ++m_nAt;
        } else if (Digits() == 0) {
            Fail("a digit");
        }
        if (Peek() == '.' && !AtEnd()) {
            ++m_nAt;
            if (Digits() == 0) Fail("a digit after the decimal point");
        }
        if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
            ++m_nAt;
            if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++m_nAt;
            if (Digits() == 0) Fail("a digit of the exponent");
        }
        return m_str.substr(nStart, m_nAt - nStart);
    }

    unsigned ParseHex4() {
        unsigned n = 0;
        for (int i = 0; i < 4; ++i) {
            char ch = Peek();
            int nDigit = AtEnd()                  ? -1
                         : ch >= '0' && ch <= '9' ? ch - '0'
                         : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                         : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                                  : -1;
            if (nDigit < 0) Fail("four hex digits after \\u");
            n = n * 16 + static_cast<unsigned>(nDigit);
            ++m_nAt;
        }
        return n;
    }

    // Encodes one code point in one to four bytes: 0x20AC becomes E2 82 AC. Surrogate halves must
    // not get here, as they would come out as invalid UTF-8; ParseString() joins or refuses them
    // first.
    static void AppendUtf8(std::string& str, unsigned nCode) {
        if (nCode < 0x80) {
            str += static_cast<char>(nCode);
        } else if (nCode < 0x800) {
            str += static_cast<char>(0xC0 | (nCode >> 6));
            str += static_cast<char>(0x80 | (nCode & 0x3F));
        } else if (nCode < 0x10000) {
            str += static_cast<char>(0xE0 | (nCode >> 12));
            str += static_cast<char>(0x80 | ((nCode >> 6) & 0x3F));
            str += static_cast<char>(0x80 | (nCode & 0x3F));
        } else {
            str += static_cast<char>(0xF0 | (nCode >> 18));
            str += static_cast<char>(0x80 | ((nCode >> 12) & 0x3F));
            str += static_cast<char>(0x80 | ((nCode >> 6) & 0x3F));
            str += static_cast<char>(0x80 | (nCode & 0x3F));
        }
    }

    // The caller has already seen the opening quote under the cursor. On return the cursor is
    // after the closing one.
    std::string ParseString() {
        ++m_nAt;  // the opening quote
        std::string str;
        for (;;) {
            if (AtEnd()) Fail("the string's closing quote");
            unsigned char b = static_cast<unsigned char>(m_str[m_nAt]);
            if (b == '"') {
                ++m_nAt;
                return str;
            }
            if (b < 0x20) Fail("an escape for a control character in a string");
            if (b != '\\') {
                // JSON is UTF-8 text, and what is read here is written back as such.
                size_t n = CUtf8Text::SequenceLength(
                    reinterpret_cast<const uint8_t*>(m_str.data()) + m_nAt, m_str.size() - m_nAt);
                if (n == 0) Fail("UTF-8 text in a string");
                str.append(m_str, m_nAt, n);
                m_nAt += n;
                continue;
            }
            // Kept so that a surrogate fault is reported at the backslash of the first escape, not
            // where the cursor has got to by then.
            const size_t nEscape = m_nAt;
            ++m_nAt;
            char ch = Peek();
            if (AtEnd()) Fail("an escape after the backslash");
            ++m_nAt;
            switch (ch) {
                case '"':
                    str += '"';
                    break;
                case '\\':
                    str += '\\';
                    break;
                case '/':
                    str += '/';
                    break;
                case 'b':
                    str += '\b';
                    break;
                case 'f':
                    str += '\f';
                    break;
                case 'n':
                    str += '\n';
                    break;
                case 'r':
                    str += '\r';
                    break;
                case 't':
                    str += '\t';
                    break;
                case 'u': {
                    unsigned nCode = ParseHex4();
                    if (nCode >= 0xD800 && nCode < 0xDC00) {
                        if (!TakeWord("\\u")) FailAt(nEscape, "the low half of a surrogate pair");
                        unsigned nLow = ParseHex4();
                        if (nLow < 0xDC00 || nLow >= 0xE000)
                            FailAt(nEscape, "the low half of a surrogate pair");
                        // Each half carries ten bits, above a base of 0x10000: for D83D and DE00,
                        // 0x10000 + 0xF400 + 0x200 is 0x1F600.
                        nCode = 0x10000 + ((nCode - 0xD800) << 10) + (nLow - 0xDC00);
                    } else if (nCode >= 0xDC00 && nCode < 0xE000) {
                        FailAt(nEscape, "a high surrogate before the low one");
                    }
                    AppendUtf8(str, nCode);
                    break;
                }
                default:
                    // Steps back so that the offset reported is that of the character after the
                    // backslash.
                    --m_nAt;
                    Fail("one of \\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u after the backslash");
            }
        }
    }

    // A reference, so the text must outlive the parser. The values hold their own strings and do
    // not depend on it.
    const std::string& m_str;
    size_t m_nAt = 0;
};

CJsonValue CJsonValue::Parse(const std::string& strText) {
    return CParser(strText).ParseAll();
}

// Goes by how the number is written: "1.0" and "1e3" are refused although their values are whole.
// Any other type gives no value either.
std::optional<int64_t> CJsonValue::AsInteger(int64_t nMin, int64_t nMax) const {
    if (m_eType != EType::number || m_strText.find_first_of(".eE") != std::string::npos)
        return std::nullopt;
    // strtoll() reports overflow through errno but does not clear it on success, so an older error
    // would otherwise make a good number fail.
    errno = 0;
    char* pEnd = nullptr;
    long long n = std::strtoll(m_strText.c_str(), &pEnd, 10);
    if (errno != 0 || *pEnd != '\0' || n < nMin || n > nMax) return std::nullopt;
    return static_cast<int64_t>(n);
}

// Searches in order, so the cost grows with the number of members. A value that is no object has
// none and gives null. The pointer refers into this value and is good only while this value lives
// unchanged.
const CJsonValue* CJsonValue::Find(const std::string& strKey) const {
    for (const auto& member : m_members) {
        if (member.first == strKey) return &member.second;
    }
    return nullptr;
}
