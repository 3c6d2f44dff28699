// CInputBytes: the bytes that put makes a stream hold, from a file or from standard
// input, taken so that at most one copy of them is held.
//
// A regular file is opened and measured at once, refused from its size alone when it
// holds more than a stream can, and read later, straight into the stream (MoveInto()
// hands over its range). A pipe (or a socket) is read to its end at once, in blocks that
// MoveInto() hands over for the store to release as it takes them; it is refused at the
// first byte over the limit, so an input that never ends is cut off there. /dev/null is
// an empty input. Anything else (a folder, a terminal, another device) is refused.
//
// Errors raise CToolError, one line that names the store file (strFile) and says that
// nothing was changed, or CFileException for a file that cannot be opened or read.
#ifndef SORVEL_TOOLS_FILES_INPUTBYTES_H
#define SORVEL_TOOLS_FILES_INPUTBYTES_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sorvel/StoreFormat.h"
#include "tools/files/PieceFile.h"

class CInputBytes {
public:
    // The bytes of strSource, or of the open descriptor hInput when strSource is "-"
    // (hInput stays the caller's). nLimit: the most bytes taken.
    CInputBytes(const std::string& strFile, const std::string& strSource, int hInput,
                uint32_t nLimit = sorvel::format::kMaxStreamSize);
    ~CInputBytes();
    CInputBytes(const CInputBytes&) = delete;
    CInputBytes& operator=(const CInputBytes&) = delete;

    uint32_t GetSize() const noexcept { return m_nSize; }
    // Appends the bytes to image, for it to read once.
    // REQUIRES: called once; this object outlives image's reading.
    void MoveInto(CPieceFile& image);

private:
    // Reads a pipe to its end, or to the first byte over the limit.
    void ReadAll(uint32_t nLimit);

    std::string m_strFile;     // the store file, for messages
    std::string m_strSource;   // the source's path, or "the input"
    std::string m_strShown;    // the source as messages quote it
    int m_hFile = -1;          // the source
    bool m_bOwnsFile = false;  // the source was opened here
    bool m_bRegular = false;   // a regular file, read later
    uint64_t m_nOffset = 0;    // a regular file's first byte to take
    uint32_t m_nSize = 0;      // bytes taken
    std::vector<std::pair<std::unique_ptr<uint8_t[]>, uint32_t>> m_blocks;  // a pipe's bytes
};

#endif  // SORVEL_TOOLS_FILES_INPUTBYTES_H
