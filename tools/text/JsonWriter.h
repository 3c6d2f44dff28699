// CJsonWriter: one JSON object written to a stream member by member, in the program's
// form (CJsonText), so that a list of a million streams is never one value in memory:
// each item is a small value, written and dropped.
//
// The lines are those every --json output and the manifest have always had: the object
// opens on the first line; a member given with bNewLine starts a line of its own, after
// one space; a list begun with BeginList() holds one item a line, each after two spaces,
// and its closing "]" opens the line after the last (an empty list is "[]"). End() closes
// the object and the line.
//
// REQUIRES: the stream outlives the writer; members and items come in the order the
// calls give (items only between BeginList() and EndList(), members only outside), and
// End() comes once, last. Whether the stream took the text is the caller's to check.
#ifndef SORVEL_TOOLS_TEXT_JSONWRITER_H
#define SORVEL_TOOLS_TEXT_JSONWRITER_H

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

class CJsonWriter {
public:
    // Writes the opening brace.
    explicit CJsonWriter(std::ostream& out);
    CJsonWriter(const CJsonWriter&) = delete;
    CJsonWriter& operator=(const CJsonWriter&) = delete;

    void Member(const char* pszName, const nlohmann::ordered_json& value, bool bNewLine = false);
    void BeginList(const char* pszName, bool bNewLine = false);
    void Item(const nlohmann::ordered_json& value);
    // An object item written a member at a time, so that an item holding a name of a
    // mebibyte and its hex is never one value with copies of both: BeginItem(), then
    // ItemMember() for each member, then EndItem().
    void BeginItem();
    void ItemMember(const char* pszName, const nlohmann::ordered_json& value);
    void EndItem();
    void EndList();
    void End();

private:
    void StartMember(const char* pszName, bool bNewLine);

    std::ostream& m_out;
    std::string m_strText;  // the text of one member or item, reused
    bool m_bFirstMember = true;
    bool m_bFirstItem = true;
    bool m_bFirstItemMember = true;
};

#endif  // SORVEL_TOOLS_TEXT_JSONWRITER_H
