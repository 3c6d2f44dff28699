// CStoreFileError: a store file that the host library refuses to use, or cannot lock in
// time, in plain words.
//
// It carries the path as the caller gave it and the fault apart ("not a store file: it
// is a named pipe (FIFO)"), so that each host writes the path in its own form (the
// program escapes control bytes; Python keeps the path as it was given). what() is the
// two joined by ": ", the path as it is. Failures of a system call on a file raise
// CFileException instead.
#ifndef SORVEL_STOREFILEERROR_H
#define SORVEL_STOREFILEERROR_H

#include <stdexcept>
#include <string>

#include "sorvel/Export.h"

class SORVEL_HOST_API CStoreFileError : public std::runtime_error {
public:
    // What went wrong with a store file.
    enum class EKind {
        notStoreFile,  // a folder, a device, a named pipe: nothing a store is saved in
        link,          // a symbolic link that is not followed
        busy,          // its lock was not had within the wait limit
        refused,       // a change it does not take (not writable, several names)
    };

    CStoreFileError(EKind eKind, std::string strPath, std::string strFault);
    ~CStoreFileError() override;

    // "not a store file: it is a folder" (a device, a named pipe (FIFO), a pipe, a
    // socket) for a file of mode nMode; bAnonymous: a pipe that has no name in a folder.
    static CStoreFileError NotAStoreFile(const std::string& strPath, unsigned nMode,
                                         bool bAnonymous = false);

    EKind GetKind() const noexcept { return m_eKind; }
    const std::string& GetPath() const noexcept { return m_strPath; }
    const std::string& GetFault() const noexcept { return m_strFault; }

private:
    EKind m_eKind;
    std::string m_strPath;   // as the caller gave it
    std::string m_strFault;  // the words after the path
};

#endif  // SORVEL_STOREFILEERROR_H
