/*
 * Builds the text of an archive error once, when the exception is constructed, from its cause, the
 * byte offset and an optional detail; what() then only hands out the stored string. QuoteName
 * prepares a name for such text, making control characters visible and limiting its length.
 */
#include "sorvel/ArchiveException.h"

#include <string>

namespace {

// For endOfFile the detail completes a sentence, while for the other causes it replaces the whole
// sentence. With endOfFile, offset 12 and the detail "a name", the result is "the data ends inside
// a name (at byte 12)".
std::string FormatMessage(int nCause, uint64_t nOffset, const char* pszDetail) {
    std::string strMessage;
    switch (nCause) {
        case CArchiveException::endOfFile:
            strMessage = "the data ends inside ";
            strMessage += pszDetail != nullptr ? pszDetail : "a value";
            break;
        case CArchiveException::badFormat:
            strMessage = pszDetail != nullptr ? pszDetail : "a field holds a value that cannot be";
            break;
        case CArchiveException::readOnly:
            strMessage = pszDetail != nullptr ? pszDetail : "a write on an archive that is loading";
            break;
        case CArchiveException::writeOnly:
            strMessage = pszDetail != nullptr ? pszDetail : "a read on an archive that is storing";
            break;
        default:
            strMessage = pszDetail != nullptr ? pszDetail : "the archive failed";
            break;
    }
    strMessage += " (at byte ";
    strMessage += std::to_string(nOffset);
    strMessage += ")";
    return strMessage;
}

}  // namespace

CArchiveException::CArchiveException(int nCause, uint64_t nOffset, const char* pszDetail)
    : m_cause(nCause), m_nOffset(nOffset) {
    std::string strMessage = FormatMessage(nCause, nOffset, pszDetail);
    m_strMessage = CString(strMessage.data(), static_cast<uint32_t>(strMessage.size()));
}

CArchiveException::~CArchiveException() = default;

CString CArchiveException::QuoteName(const char* pchName, uint32_t nLength) {
    static const char kHex[] = "0123456789abcdef";
    // The limit counts bytes of the name, not of the result: an escaped byte takes four
    // characters.
    uint32_t nShown = nLength < kQuotedName ? nLength : kQuotedName;
    std::string str = "'";
    for (uint32_t i = 0; i < nShown; ++i) {
        // Unsigned, so that ch >> 4 stays within 0 to 15 as an index into kHex; a negative char
        // would index before the table.
        unsigned char ch = static_cast<unsigned char>(pchName[i]);
        // The quote and the backslash are escaped as well, so a name cannot appear to end its own
        // quotes or imitate an escape. A line feed becomes \x0a.
        if (ch < 0x20 || ch == 0x7F || ch == '\\' || ch == '\'') {
            str += "\\x";
            str += kHex[ch >> 4];
            str += kHex[ch & 0xF];
        } else {
            str += static_cast<char>(ch);
        }
    }
    if (nLength > kQuotedName) str += "...";
    str += "'";
    return CString(str.data(), static_cast<uint32_t>(str.size()));
}

const char* CArchiveException::what() const noexcept {
    return m_strMessage.GetString();
}
