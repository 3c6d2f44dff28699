// CPositionedFile: a disk file opened for reading that can also read at any offset without
// moving its position (pread).
//
// The file is one the command has open and locked already; the reader takes a descriptor
// of its own and never opens the path again. A command scans a store file's record headers in order
// through an archive over this file, then takes the bytes of any record, in any order, from the
// same open file: the headers give where each record's bytes lie. A pipe cannot do that, and
// CanReadAt() says so before the command starts. Failures raise CFileException naming the path.
#ifndef SORVEL_TOOLS_FILES_POSITIONEDFILE_H
#define SORVEL_TOOLS_FILES_POSITIONEDFILE_H

#include <cstdint>
#include <string>

#include "sorvel/File.h"

class CPositionedFile final : public CFile {
public:
    // Reads a duplicate of the open descriptor hFile from its first byte, naming the file
    // strName; hFile stays the caller's, with its lock.
    CPositionedFile(int hFile, const std::string& strName);

    // The file can be read at an offset: a regular file or a block device, not a pipe.
    bool CanReadAt() const;
    // Copies nCount bytes from nOffset into pBuf and returns how many there were: fewer only
    // at the end of the file. The file's position stays.
    uint32_t ReadAt(uint64_t nOffset, void* pBuf, uint32_t nCount) const;
};

#endif  // SORVEL_TOOLS_FILES_POSITIONEDFILE_H
