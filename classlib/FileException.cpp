/*
 * Builds the exception for a failed file operation: the constructor joins the action, the quoted
 * path and the system's words for the error number, and what() hands out that stored text.
 */
#include "sorvel/FileException.h"

#include <string>
#include <system_error>

namespace {

// "cannot open 'data.sv': No such file or directory"
std::string FormatMessage(const char* pszAction, int nOsError, const char* pszPath) {
    std::string strMessage = pszAction != nullptr ? pszAction : "cannot use";
    strMessage += " '";
    strMessage += pszPath != nullptr ? pszPath : "";
    strMessage += "': ";
    // For an error number of 0 the system has no failure to describe, so fixed words stand in.
    if (nOsError != 0)
        strMessage += std::generic_category().message(nOsError);
    else
        strMessage += "the system transferred nothing and reported no error";
    return strMessage;
}

}  // namespace

CFileException::CFileException(const char* pszAction, int nOsError, const char* pszPath)
    : m_lOsError(nOsError), m_strFileName(pszPath) {
    std::string strMessage = FormatMessage(pszAction, nOsError, pszPath);
    m_strMessage = CString(strMessage.data(), static_cast<uint32_t>(strMessage.size()));
}

CFileException::~CFileException() = default;

const char* CFileException::what() const noexcept {
    return m_strMessage.GetString();
}
