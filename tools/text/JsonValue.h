// CJsonValue: a JSON text read into values, for the files the program reads back (the
// manifest of an exported folder).
//
// Parse() takes the whole text (RFC 8259: one value, white space around it, strings of
// valid UTF-8). Strings come out as their UTF-8 bytes, \u escapes included (a \u0000 is
// a 0 byte); a number keeps its
// text, and AsInteger() reads it when it is a whole number that fits. An object keeps its
// members in order, each name once: a name given twice in one object is a fault (RFC 8259
// leaves what it means to each reader, and readers differ). Every fault raises CToolError
// with the byte offset and what was expected ("at byte 17: a ',' or '}' after a member",
// "at byte 24: the member \"file\" is given twice in one object"). Nesting deeper than
// kMaxDepth is a fault, so that a hostile file cannot exhaust the stack.
#ifndef SORVEL_TOOLS_TEXT_JSONVALUE_H
#define SORVEL_TOOLS_TEXT_JSONVALUE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class CJsonValue {
public:
    enum class EType { null, boolean, number, string, array, object };
    static constexpr int kMaxDepth = 64;

    static CJsonValue Parse(const std::string& strText);

    EType GetType() const noexcept { return m_eType; }
    // Where the value begins in the text.
    size_t GetOffset() const noexcept { return m_nOffset; }
    bool GetBool() const noexcept { return m_bValue; }
    // The string's bytes, or a number's text.
    const std::string& GetText() const noexcept { return m_strText; }
    // The number when it is an integer from nMin to nMax.
    std::optional<int64_t> AsInteger(int64_t nMin, int64_t nMax) const;
    const std::vector<CJsonValue>& GetItems() const noexcept { return m_items; }
    const std::vector<std::pair<std::string, CJsonValue>>& GetMembers() const noexcept {
        return m_members;
    }
    // The object's member strKey, or null.
    const CJsonValue* Find(const std::string& strKey) const;

private:
    class CParser;

    EType m_eType = EType::null;
    size_t m_nOffset = 0;
    bool m_bValue = false;
    std::string m_strText;
    std::vector<CJsonValue> m_items;
    std::vector<std::pair<std::string, CJsonValue>> m_members;
};

#endif  // SORVEL_TOOLS_TEXT_JSONVALUE_H
