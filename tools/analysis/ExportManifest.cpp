#include "tools/analysis/ExportManifest.h"

#include <cctype>
#include <cstdint>
#include <iterator>
#include <set>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sorvel/StoreFormat.h"
#include "tools/analysis/ExportName.h"
#include "tools/text/JsonWriter.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"

namespace {

using json = nlohmann::json;

int HexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

std::string Crc32cText(uint32_t nCrc) {
    std::string str;
    for (int nShift = 28; nShift >= 0; nShift -= 4)
        str += CTextForm::kHexDigits[(nCrc >> nShift) & 0xFu];
    return str;
}

// The number when it is a whole number from nMin to nMax: "1.0" and "1e3" are not.
std::optional<int64_t> IntegerOf(const json& value, int64_t nMin, int64_t nMax) {
    if (value.is_number_unsigned()) {
        const uint64_t n = value.get<uint64_t>();
        if (nMax < 0 || n > static_cast<uint64_t>(nMax) ||
            (nMin > 0 && n < static_cast<uint64_t>(nMin)))
            return std::nullopt;
        return static_cast<int64_t>(n);
    }
    if (!value.is_number_integer()) return std::nullopt;
    const int64_t n = value.get<int64_t>();
    if (n < nMin || n > nMax) return std::nullopt;
    return n;
}

// The entry of one object of "streams"; strWhere says which in a fault.
CExportManifest::CEntry EntryOf(const json& item, const std::string& strWhere) {
    CExportManifest::CEntry entry;
    const auto pFile = item.find("file");
    if (pFile == item.end() || !pFile->is_string() || pFile->get_ref<const std::string&>().empty())
        throw CToolError(strWhere + ": \"file\" is not the name of a file");
    entry.m_strFile = pFile->get<std::string>();
    if (const auto pHex = item.find("name_hex"); pHex != item.end()) {
        bool bGood = pHex->is_string();
        const std::string strHex = bGood ? pHex->get<std::string>() : std::string();
        bGood = bGood && strHex.size() % 2 == 0;
        for (size_t i = 0; bGood && i < strHex.size(); i += 2) {
            const int nHigh = HexDigit(strHex[i]), nLow = HexDigit(strHex[i + 1]);
            bGood = nHigh >= 0 && nLow >= 0;
            if (bGood) entry.m_strName += static_cast<char>(nHigh * 16 + nLow);
        }
        if (!bGood) throw CToolError(strWhere + ": \"name_hex\" is not hex digits, two a byte");
    } else if (const auto pName = item.find("name"); pName != item.end()) {
        if (!pName->is_string()) throw CToolError(strWhere + ": \"name\" is not a string");
        entry.m_strName = pName->get<std::string>();
    } else {
        std::optional<std::string> name = CExportName::NameOf(entry.m_strFile);
        if (!name) {
            throw CToolError(strWhere + ": no \"name_hex\" or \"name\", and the file name " +
                             CTextForm::Quoted(entry.m_strFile) +
                             " is not one that export gives a stream");
        }
        entry.m_strName = *name;
    }
    if (const auto pVersion = item.find("version"); pVersion != item.end()) {
        const std::optional<int64_t> nVersion = IntegerOf(*pVersion, INT32_MIN, INT32_MAX);
        if (!nVersion) {
            throw CToolError(strWhere +
                             ": \"version\" is not a whole number from -2147483648 to "
                             "2147483647");
        }
        entry.m_nVersion = static_cast<int32_t>(*nVersion);
    }
    if (const auto pSize = item.find("size"); pSize != item.end()) {
        const std::optional<int64_t> nSize = IntegerOf(*pSize, 0, sorvel::format::kMaxStreamSize);
        if (!nSize) {
            throw CToolError(strWhere + ": \"size\" is not a whole number from 0 to " +
                             std::to_string(sorvel::format::kMaxStreamSize));
        }
        entry.m_nSize = static_cast<uint64_t>(*nSize);
    }
    if (const auto pCrc = item.find("crc32c"); pCrc != item.end()) {
        bool bGood = pCrc->is_string() && pCrc->get_ref<const std::string&>().size() == 8;
        uint32_t nCrc = 0;
        for (size_t i = 0; bGood && i < 8; ++i) {
            const int nDigit = HexDigit(pCrc->get_ref<const std::string&>()[i]);
            bGood = nDigit >= 0;
            nCrc = nCrc << 4 | static_cast<uint32_t>(nDigit);
        }
        if (!bGood) throw CToolError(strWhere + ": \"crc32c\" is not 8 hex digits");
        entry.m_nCrc32c = nCrc;
    }
    return entry;
}

// Hands the text to the JSON parser a byte at a time and leaves in *pnTaken how many it
// has taken, so that what the parser tells can be placed in the text.
class CCountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CCountingIterator(const char* pch, const char* pchBegin, size_t* pnTaken) noexcept
        : m_pch(pch), m_pchBegin(pchBegin), m_pnTaken(pnTaken) {}
    reference operator*() const noexcept { return *m_pch; }
    CCountingIterator& operator++() noexcept {
        ++m_pch;
        *m_pnTaken = static_cast<size_t>(m_pch - m_pchBegin);
        return *this;
    }
    CCountingIterator operator++(int) noexcept {
        CCountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CCountingIterator& other) const noexcept { return m_pch == other.m_pch; }
    bool operator!=(const CCountingIterator& other) const noexcept { return m_pch != other.m_pch; }

private:
    const char* m_pch;
    const char* m_pchBegin;
    size_t* m_pnTaken;
};

// One reading of a manifest's text, through the parser's events (the library's SAX
// interface). It holds what the library does not: a member's name given twice in one
// object is a fault, since readers differ in which they take, and values nest at most
// kMaxDepth deep, as they always did. Of the values it keeps only what the manifest
// reads: "format" and "format_version", and each object of "streams" (its members, not
// what they hold), turned into its entry as soon as it ends, so that memory is that of
// the entries whatever else the text holds. Faults of the text raise at once; the first
// fault of an entry is kept and raised after the checks of the whole object, which come
// first, as they always did.
class CManifestEvents : public nlohmann::json_sax<json> {
public:
    static constexpr int kMaxDepth = 64;

    explicit CManifestEvents(const std::string& strText) : m_strText(strText) {}

    // Reads the whole text. Raises CToolError.
    void Parse() {
        const char* pch = m_strText.data();
        CCountingIterator first(pch, pch, &m_nTaken), last(pch + m_strText.size(), pch, nullptr);
        // The library skips a byte order mark and takes a 0 byte for the end of the text;
        // neither is JSON text, and neither was ever read.
        if (m_strText.compare(0, 3, "\xef\xbb\xbf") == 0)
            throw CToolError("at byte 0: a byte order mark, which JSON text does not begin with");
        static_cast<void>(json::sax_parse(first, last, this));
        if (const size_t nZero = m_strText.find('\0'); nZero != std::string::npos)
            throw CToolError("at byte " + std::to_string(nZero) + ": a 0 byte after the value");
    }

    bool IsObject() const noexcept { return m_bRootObject; }
    // The text's member strKey ("format" or "format_version"), or null when missing.
    const json* Find(const std::string& strKey) const {
        const auto p = m_root.find(strKey);
        return p == m_root.end() ? nullptr : &*p;
    }
    bool HasStreams() const noexcept { return m_bStreams; }
    // The entries, or the first entry's fault.
    std::vector<CExportManifest::CEntry> TakeEntries() {
        if (!m_strFault.empty()) throw CToolError(m_strFault);
        return std::move(m_entries);
    }

    bool null() override { return Scalar(nullptr); }
    bool boolean(bool b) override { return Scalar(b); }
    bool number_integer(number_integer_t n) override { return Scalar(n); }
    bool number_unsigned(number_unsigned_t n) override { return Scalar(n); }
    bool number_float(number_float_t d, const string_t&) override { return Scalar(d); }
    bool string(string_t& str) override { return Scalar(std::move(str)); }
    bool binary(binary_t&) override { return Scalar(nullptr); }  // not in JSON text
    bool start_object(std::size_t) override {
        Start(json::object());
        m_open.emplace_back();
        return true;
    }
    bool key(string_t& strKey) override {
        const size_t nAt = TokenStart();
        if (!m_open.back().insert(strKey).second) FailTwice(nAt, strKey);
        if (m_open.size() == 1) m_strRootKey = strKey;
        if (m_open.size() == 3 && m_bInStreams) m_strItemKey = strKey;
        return true;
    }
    bool end_object() override {
        End();
        if (m_open.size() == 2 && m_bInStreams && m_strFault.empty()) {
            try {
                m_entries.push_back(EntryOf(m_item, Where()));
            } catch (const CToolError& e) {
                m_strFault = e.what();
            }
        }
        return true;
    }
    bool start_array(std::size_t) override {
        Start(json::array());
        if (m_open.size() == 1 && m_bRootObject && m_strRootKey == "streams") m_bInStreams = true;
        m_open.emplace_back();
        return true;
    }
    bool end_array() override {
        End();
        if (m_open.size() == 1) m_bInStreams = false;
        return true;
    }
    bool parse_error(std::size_t nPosition, const std::string& strLastToken,
                     const nlohmann::detail::exception& e) override {
        // The parser counts the bytes it has read, the one it stopped at (or the end) among
        // them. A token it did not expect was read whole, and the fault is where it
        // begins: the last token is the text of a string or a number; a word (true,
        // false, null) is the run of letters that ends there. A number out of range is
        // told after it is read.
        size_t nAt = nPosition == 0 ? 0 : nPosition - 1;
        if (e.id == 406) {
            nAt = TokenStart();
        } else if (std::string_view(e.what()).find(" - unexpected ") != std::string_view::npos &&
                   nAt < m_strText.size()) {
            const char ch = m_strText[nAt];
            if ((ch == '"' || (ch >= '0' && ch <= '9')) && strLastToken.size() <= nPosition) {
                nAt = nPosition - strLastToken.size();
            } else {
                while (nAt > 0 && std::isalpha(static_cast<unsigned char>(m_strText[nAt - 1])))
                    --nAt;
            }
        }
        throw CToolError("at byte " + std::to_string(nAt) + ": " + WordsOf(e));
    }

private:
    // The library's words without its numbers and place (the byte offset says where) and
    // without the text last read (it may be long), in one line.
    static std::string WordsOf(const nlohmann::detail::exception& e) {
        std::string str = e.what();
        size_t n = str.find("] ");
        if (n != std::string::npos) str.erase(0, n + 2);
        if (str.rfind("parse error", 0) == 0 && (n = str.find(": ")) != std::string::npos)
            str.erase(0, n + 2);
        if ((n = str.find("; last read")) != std::string::npos) str.erase(n);
        return CTextForm::OneLine(str);
    }

    // Where the token of the event being told begins: the parser has taken it (and, after
    // a number, one byte more), and between the last event and it stand only white space
    // and a ',' or ':'. Called once an event, first.
    size_t TokenStart() {
        size_t nAt = m_nLastTaken;
        while (nAt < m_strText.size() &&
               std::string_view(" \t\r\n,:").find(m_strText[nAt]) != std::string_view::npos)
            ++nAt;
        m_nLastTaken = m_nTaken;
        return nAt;
    }

    [[noreturn]] static void FailTwice(size_t nAt, const std::string& strKey) {
        // The name shown between double quotes, so those are escaped too.
        std::string strShown;
        for (char ch : CTextForm::Escaped(strKey))
            strShown += ch == '"' ? "\\x22" : std::string(1, ch);
        throw CToolError("at byte " + std::to_string(nAt) + ": the member \"" + strShown +
                         "\" is given twice in one object");
    }

    std::string Where() const {
        return "stream " + std::to_string(m_nItems) + " (at byte " + std::to_string(m_nItemAt) +
               ")";
    }

    // A value begins, at the depth of the containers open (the text's own value at 0):
    // kept where the manifest reads it (a container as an empty one of its kind).
    void Start(json value) {
        const size_t nAt = TokenStart();
        const size_t nDepth = m_open.size();
        if (nDepth > kMaxDepth) {
            throw CToolError("at byte " + std::to_string(nAt) +
                             ": expected values nested at most " + std::to_string(kMaxDepth) +
                             " deep");
        }
        if (nDepth == 0) m_bRootObject = value.is_object();
        if (nDepth == 1 && m_bRootObject) {
            if (m_strRootKey == "streams") m_bStreams = value.is_array();
            if (m_strRootKey == "format" || m_strRootKey == "format_version")
                m_root[m_strRootKey] = value;
        }
        if (nDepth == 2 && m_bInStreams) {
            ++m_nItems;
            m_nItemAt = nAt;
            m_bItemObject = value.is_object();
            m_item = json::object();
            if (!m_bItemObject && m_strFault.empty()) {
                m_strFault = Where() + " is not an object";
            }
        }
        if (nDepth == 3 && m_bInStreams && m_bItemObject) m_item[m_strItemKey] = std::move(value);
    }
    template <class T>
    bool Scalar(T value) {
        Start(json(std::move(value)));
        return true;
    }
    void End() {
        TokenStart();
        m_open.pop_back();
    }

    const std::string& m_strText;
    size_t m_nTaken = 0;                        // bytes the parser has taken
    size_t m_nLastTaken = 0;                    // m_nTaken at the last event
    std::vector<std::set<std::string>> m_open;  // the containers open, outermost first, with
                                                // an object's names so far
    bool m_bRootObject = false;
    std::string m_strRootKey;      // the last name of a member of the text's object
    json m_root = json::object();  // its "format" and "format_version"
    bool m_bStreams = false;       // "streams" is a list
    bool m_bInStreams = false;     // within it
    size_t m_nItems = 0;           // its items so far
    size_t m_nItemAt = 0;          // where the last began
    std::string m_strItemKey;      // the last name of a member of that item
    bool m_bItemObject = false;    // that item is an object
    json m_item;                   // its members
    std::vector<CExportManifest::CEntry> m_entries;
    std::string m_strFault;  // the first entry's fault
};

}  // namespace

void CExportManifest::Write(std::ostream& out, const std::string& strStore,
                            const std::vector<CEntry>& entries) {
    CJsonWriter writer(out);
    writer.Member("format", kFormat);
    writer.Member("format_version", kFormatVersion);
    writer.Member("store", strStore);
    writer.BeginList("streams");
    for (const CEntry& entry : entries) {
        nlohmann::ordered_json item = {
            {"file", entry.m_strFile},
            {"name", entry.m_strName},
            {"name_hex", CTextForm::Hex(reinterpret_cast<const uint8_t*>(entry.m_strName.data()),
                                        entry.m_strName.size())}};
        if (entry.m_nVersion) item["version"] = *entry.m_nVersion;
        if (entry.m_nSize) item["size"] = *entry.m_nSize;
        if (entry.m_nCrc32c) item["crc32c"] = Crc32cText(*entry.m_nCrc32c);
        writer.Item(item);
    }
    writer.EndList();
    writer.End();
}

std::vector<CExportManifest::CEntry> CExportManifest::Read(const std::string& strText) {
    CManifestEvents events(strText);
    events.Parse();
    if (!events.IsObject()) throw CToolError("not a JSON object");
    const json* pFormat = events.Find("format");
    if (pFormat == nullptr || !pFormat->is_string() || *pFormat != kFormat) {
        throw CToolError(std::string("not a manifest of export: \"format\" is not \"") + kFormat +
                         "\"");
    }
    const json* pVersion = events.Find("format_version");
    if (pVersion != nullptr && !IntegerOf(*pVersion, kFormatVersion, kFormatVersion)) {
        throw CToolError("\"format_version\" is not " + std::to_string(kFormatVersion) +
                         ", the only one this program reads");
    }
    if (!events.HasStreams()) throw CToolError("\"streams\" is not a list");
    return events.TakeEntries();
}
