/*
 * Builds JSON text by appending to one string. Append() walks the value and calls itself for each
 * member and item, so a whole tree ends up in the caller's string. Member names and string values
 * both go through AppendString(), which gives them one escaping rule. Of() is the same walk begun
 * with an empty string.
 */
#include "tools/text/JsonText.h"

#include <cstdint>

#include "sorvel/Utf8Text.h"
#include "tools/text/TextForm.h"

namespace {

void AppendEscape(std::string& str, uint32_t nCode) {
    str += "\\u";
    for (int nShift = 12; nShift >= 0; nShift -= 4)
        str += CTextForm::kHexDigits[(nCode >> nShift) & 0xF];
}

}  // namespace

void CJsonText::AppendString(std::string& str, const char* pch, size_t nLength) {
    const auto* pb = reinterpret_cast<const uint8_t*>(pch);
    // Most bytes pass as they are: one growth for them, not a doubling of a long name.
    str.reserve(str.size() + nLength + 2);
    str += '"';
    for (size_t i = 0; i < nLength;) {
        const uint8_t b = pb[i];
        if (b == '"' || b == '\\') {
            str += '\\';
            str += static_cast<char>(b);
            ++i;
        } else if (b < 0x20 || b == 0x7F) {
            AppendEscape(str, b);
            ++i;
        } else {
            uint32_t nCode = 0;
            // A length of 0 means that no valid sequence starts here. Only that one byte is then
            // skipped, so a three-byte sequence cut after two bytes gives two replacements, and
            // the text after it is still read.
            const size_t n = CUtf8Text::Decode(pb + i, nLength - i, &nCode);
            if (n == 0) {
                str += "\\ufffd";
                ++i;
            } else if ((nCode >= 0x80 && nCode <= 0x9F) || CUtf8Text::IsBidiControl(nCode)) {
                AppendEscape(str, nCode);
                i += n;
            } else {
                str.append(pch + i, n);
                i += n;
            }
        }
    }
    str += '"';
}

void CJsonText::Append(std::string& str, const nlohmann::ordered_json& value) {
    if (value.is_string()) {
        // Taken by reference, so that a long string is not copied before it is escaped.
        const std::string& strValue = value.get_ref<const std::string&>();
        AppendString(str, strValue.data(), strValue.size());
    } else if (value.is_object()) {
        str += '{';
        // Puts the separator before each member but the first, so an empty object is just its
        // braces.
        bool bFirst = true;
        for (const auto& member : value.items()) {
            if (!bFirst) str += ", ";
            AppendString(str, member.key().data(), member.key().size());
            str += ": ";
            Append(str, member.value());
            bFirst = false;
        }
        str += '}';
    } else if (value.is_array()) {
        str += '[';
        bool bFirst = true;
        for (const auto& item : value) {
            if (!bFirst) str += ", ";
            Append(str, item);
            bFirst = false;
        }
        str += ']';
    } else {
        // Numbers, true, false and null, whose text has no choices to keep.
        str += value.dump();
    }
}

nlohmann::ordered_json CJsonText::Hex(const CString& str) {
    return CTextForm::Hex(reinterpret_cast<const uint8_t*>(str.GetString()), str.GetLength());
}

std::string CJsonText::Of(const nlohmann::ordered_json& value) {
    std::string str;
    Append(str, value);
    return str;
}
