// CFileException: a failure of the system under a CFile.
//
// Raised for every failure of a system call on a file (it cannot be opened, a read
// fails, a write is short or the disk is full, a close or a flush fails). It carries
// the system's error number and the file's path; what() says both in plain words.
#ifndef SORVEL_FILEEXCEPTION_H
#define SORVEL_FILEEXCEPTION_H

#include <exception>

#include "sorvel/Export.h"
#include "sorvel/String.h"

class SORVEL_CLASSLIB_API CFileException : public std::exception {
public:
    // pszAction names what failed ("cannot open", "cannot write to"); nOsError is the
    // errno value, or 0 when the system gave none (a write that made no progress).
    CFileException(const char* pszAction, int nOsError, const char* pszPath);
    ~CFileException() override;

    // "cannot open 'data.sv': No such file or directory"
    const char* what() const noexcept override;

    int m_lOsError;         // errno of the failed call, 0 when there was none
    CString m_strFileName;  // path of the file, as it was opened

private:
    CString m_strMessage;
};

#endif  // SORVEL_FILEEXCEPTION_H
