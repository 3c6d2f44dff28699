// CArchiveException: an archive whose data cannot be what it claims to be.
//
// Raised while loading when the data ends inside a field or a record (endOfFile), or
// when a field holds a value that cannot be (badFormat: a negative size, a string
// length marker that the string form does not define), and when an archive is used
// against its mode. m_nOffset is the archive offset of the first byte of the field at
// fault, counted from where the archive began.
#ifndef SORVEL_ARCHIVEEXCEPTION_H
#define SORVEL_ARCHIVEEXCEPTION_H

#include <cstdint>
#include <exception>

#include "sorvel/Export.h"
#include "sorvel/String.h"

class SORVEL_CLASSLIB_API CArchiveException : public std::exception {
public:
    enum {
        none = 0,
        endOfFile = 1,  // the data ends inside a field or a record
        badFormat = 2,  // a field holds a value that cannot be
        readOnly = 3,   // a write on an archive that is loading
        writeOnly = 4,  // a read on an archive that is storing
    };

    // pszDetail, when given, names the field for endOfFile ("the size of stream 'ab'")
    // and says what is wrong for the other causes ("negative size -5 of stream 'ab'");
    // what() adds the offset.
    CArchiveException(int nCause, uint64_t nOffset, const char* pszDetail = nullptr);
    ~CArchiveException() override;

    // "the data ends inside the bytes of stream 'ab' (at byte 83)"
    const char* what() const noexcept override;

    // A stream's name as faults quote it, on one line and apart from the words around
    // it: 'name', with bytes below 0x20, 0x7F, the backslash and the quote written as
    // \xHH and every other byte as it is; a name longer than kQuotedName bytes is cut,
    // ending in "...".
    static CString QuoteName(const char* pchName, uint32_t nLength);
    static constexpr uint32_t kQuotedName = 64;

    int m_cause;         // one of the causes above
    uint64_t m_nOffset;  // archive offset of the field at fault

private:
    CString m_strMessage;
};

#endif  // SORVEL_ARCHIVEEXCEPTION_H
