// CFile: the byte source or sink under an archive, and a disk file.
//
// CFile is both the base class of every file an archive can work on and, through its
// path constructor, a file on disk. A subclass overrides the virtual operations to be
// a file of another kind (CMemFile, or a host's own file object that counts bytes).
//
// Every failure of the system is raised as CFileException carrying the system's error
// and the path; nothing is ignored. Read() delivers fewer bytes than asked for only at
// the end of the data. A CFile owns its descriptor and closes it when it is destroyed
// (errors of that late close are swallowed; call Close() to see them).
#ifndef SORVEL_FILE_H
#define SORVEL_FILE_H

#include <cstdint>

#include "sorvel/Export.h"
#include "sorvel/FileException.h"
#include "sorvel/String.h"

class SORVEL_CLASSLIB_API CFile {
public:
    // Open flags; modeRead, modeWrite or both, optionally with modeCreate.
    static constexpr uint32_t modeRead = 0x0001;
    static constexpr uint32_t modeWrite = 0x0002;
    static constexpr uint32_t modeReadWrite = modeRead | modeWrite;
    // Creates the file when it is missing and empties it when it exists.
    static constexpr uint32_t modeCreate = 0x1000;

    // A file object with no descriptor, for subclasses that are files of another kind.
    CFile() noexcept;
    // Opens the file at pszPath as nFlags say. Raises CFileException on failure.
    CFile(const char* pszPath, uint32_t nFlags);
    // Takes ownership of an open descriptor; pszPath names it in errors.
    CFile(int hFile, const char* pszPath);
    virtual ~CFile();

    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Reads up to nCount bytes into pBuf and returns how many were delivered: nCount,
    // or fewer only at the end of the data.
    virtual uint32_t Read(void* pBuf, uint32_t nCount);
    // Writes all nCount bytes or raises CFileException.
    virtual void Write(const void* pBuf, uint32_t nCount);
    // Passes over up to nCount bytes without delivering them and returns how many were
    // passed over (fewer only at the end). A regular disk file seeks; other files read.
    virtual uint64_t Skip(uint64_t nCount);
    // Makes what was written durable on the device (fsync for a disk file).
    virtual void Flush();
    // Closes the file, raising any error of the close. Closing twice does nothing.
    virtual void Close();
    // The file's length and the current position in it, in bytes.
    virtual uint64_t GetLength() const;
    virtual uint64_t GetPosition() const;

    // The path the file was opened with ("" for files of other kinds).
    const char* GetFilePath() const noexcept { return m_strFileName.GetString(); }

protected:
    int m_hFile;            // the descriptor, -1 when none is open
    CString m_strFileName;  // the path, for errors
};

#endif  // SORVEL_FILE_H
