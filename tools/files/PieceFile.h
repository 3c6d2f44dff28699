// CPieceFile: a read-only file made of pieces read one after the other as if they were
// one run: bytes in memory that the caller owns, blocks in memory that the file owns and
// releases as soon as they are read, and ranges of an open file read where they lie.
//
// The program loads images into a store through it without gathering them in one
// buffer first: a record's header it encodes followed by the stream's bytes where they
// already are (a file being put, the blocks read from a pipe, the bytes of a record of
// the store file itself), or a run of records of a store file after a count. Released
// blocks make reading one copy's worth of memory at most: what the store has taken is
// no longer held here.
//
// Runs and descriptors must outlive the file. A range that ends early (its file shrank)
// raises CToolError naming the file; a read that fails raises CFileException. Writing
// raises CFileException.
#ifndef SORVEL_TOOLS_FILES_PIECEFILE_H
#define SORVEL_TOOLS_FILES_PIECEFILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sorvel/File.h"

class CPieceFile final : public CFile {
public:
    CPieceFile() noexcept = default;
    ~CPieceFile() override = default;

    // Appends nCount bytes at pb. REQUIRES: the bytes stay valid while the file is read.
    void AddRun(const uint8_t* pb, uint64_t nCount);
    // Appends the first nCount bytes of the block, which is released once read.
    void AddBlock(std::unique_ptr<uint8_t[]> pBlock, uint64_t nCount);
    // Appends nCount bytes of the open file hFile from byte nOffset, read with pread;
    // strName names the file in errors. REQUIRES: hFile stays open while the file is read.
    void AddRange(int hFile, uint64_t nOffset, uint64_t nCount, const std::string& strName);
    // Appends the next nCount bytes of file, read from where it is.
    // REQUIRES: file outlives this one and delivers nCount bytes.
    void AddFile(CFile& file, uint64_t nCount);

    uint32_t Read(void* pBuf, uint32_t nCount) override;
    void Write(const void* pBuf, uint32_t nCount) override;
    uint64_t Skip(uint64_t nCount) override;
    void Flush() override;
    void Close() override;
    uint64_t GetLength() const override;
    uint64_t GetPosition() const override;

private:
    class CPiece {
    public:
        const uint8_t* m_pb = nullptr;        // the bytes in memory, or null
        std::unique_ptr<uint8_t[]> m_pOwned;  // the block, when the piece owns it
        CFile* m_pFile = nullptr;             // a file read from where it is, not owned
        int m_hFile = -1;                     // a range's file
        uint64_t m_nOffset = 0;               // a range's first byte in its file
        uint64_t m_nCount = 0;                // bytes of the piece
        std::string m_strName;                // a range's file, for errors
    };
    // Moves up to nCount bytes forward, copying them to pDest unless it is null.
    uint64_t Advance(uint8_t* pDest, uint64_t nCount);
    // Copies nCount bytes of the piece, a range or a file, from nFrom on into pDest.
    static void ReadRange(const CPiece& piece, uint64_t nFrom, uint8_t* pDest, uint64_t nCount);
    static void ReadFile(CPiece& piece, uint8_t* pDest, uint64_t nCount);

    std::vector<CPiece> m_pieces;  // in order
    size_t m_nPiece = 0;           // the piece the position is in
    uint64_t m_nInPiece = 0;       // bytes of that piece already read
    uint64_t m_nPosition = 0;      // bytes read or passed over
    uint64_t m_nLength = 0;        // bytes of all pieces
};

#endif  // SORVEL_TOOLS_FILES_PIECEFILE_H
