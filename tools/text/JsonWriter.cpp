/*
 * Writes the object straight to the stream and remembers only which separator comes next. Three
 * flags do this, for the object's members, a list's items and the members of one item; each is
 * cleared at the first use, and BeginList() and BeginItem() set theirs again.
 */
#include "tools/text/JsonWriter.h"

#include <cstring>

#include "tools/text/JsonText.h"

CJsonWriter::CJsonWriter(std::ostream& out) : m_out(out) {
    m_out << '{';
}

void CJsonWriter::StartMember(const char* pszName, bool bNewLine) {
    // Emptied rather than replaced, so that its storage can serve the next member.
    m_strText.clear();
    if (!m_bFirstMember) m_strText += bNewLine ? ",\n " : ", ";
    m_bFirstMember = false;
    CJsonText::AppendString(m_strText, pszName, std::strlen(pszName));
    m_strText += ": ";
}

void CJsonWriter::Member(const char* pszName, const nlohmann::ordered_json& value, bool bNewLine) {
    StartMember(pszName, bNewLine);
    CJsonText::Append(m_strText, value);
    m_out << m_strText;
}

void CJsonWriter::BeginList(const char* pszName, bool bNewLine) {
    StartMember(pszName, bNewLine);
    m_strText += '[';
    m_out << m_strText;
    // Set for every list, or a second list would open with a comma.
    m_bFirstItem = true;
}

void CJsonWriter::Item(const nlohmann::ordered_json& value) {
    m_strText.assign(m_bFirstItem ? "\n  " : ",\n  ");
    m_bFirstItem = false;
    CJsonText::Append(m_strText, value);
    m_out << m_strText;
}

void CJsonWriter::BeginItem() {
    m_out << (m_bFirstItem ? "\n  {" : ",\n  {");
    m_bFirstItem = false;
    m_bFirstItemMember = true;
}

void CJsonWriter::ItemMember(const char* pszName, const nlohmann::ordered_json& value) {
    m_strText.assign(m_bFirstItemMember ? "" : ", ");
    m_bFirstItemMember = false;
    CJsonText::AppendString(m_strText, pszName, std::strlen(pszName));
    m_strText += ": ";
    CJsonText::Append(m_strText, value);
    m_out << m_strText;
}

void CJsonWriter::EndItem() {
    m_out << '}';
}

void CJsonWriter::EndList() {
    // Still set when no item was written, so an empty list closes on the same line.
    m_out << (m_bFirstItem ? "]" : "\n]");
}

void CJsonWriter::End() {
    m_out << "}\n";
}
