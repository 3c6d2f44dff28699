#include "sorvel/StoreFileError.h"

#include <sys/stat.h>

#include <utility>

// Windows has neither block devices nor sockets among its files.
#ifndef S_ISBLK
#define S_ISBLK(nMode) false
#endif
#ifndef S_ISSOCK
#define S_ISSOCK(nMode) false
#endif

CStoreFileError::CStoreFileError(EKind eKind, std::string strPath, std::string strFault)
    : std::runtime_error(strPath + ": " + strFault),
      m_eKind(eKind),
      m_strPath(std::move(strPath)),
      m_strFault(std::move(strFault)) {}

// Out of line, so that the class's type information has one home in the library.
CStoreFileError::~CStoreFileError() = default;

CStoreFileError CStoreFileError::NotAStoreFile(const std::string& strPath, unsigned nMode,
                                               bool bAnonymous) {
    const char* pszKind = S_ISDIR(nMode)                     ? "a folder"
                          : S_ISCHR(nMode) || S_ISBLK(nMode) ? "a device"
                          : S_ISFIFO(nMode) ? (bAnonymous ? "a pipe" : "a named pipe (FIFO)")
                          : S_ISSOCK(nMode) ? "a socket"
                                            : "not a regular file";
    return CStoreFileError(EKind::notStoreFile, strPath,
                           std::string("not a store file: it is ") + pszKind);
}
