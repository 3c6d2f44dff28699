/*
 * The Add functions queue pieces, and Advance() walks them in order for both Read() and Skip().
 * For each piece it copies from memory, reads a range with pread, or reads another CFile. The
 * place, kept in m_nPiece and m_nInPiece, only moves forward. A piece made by AddFile() depends on
 * that, as its bytes come from wherever its file stands.
 */
#include "tools/files/PieceFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "sorvel/FileException.h"
#include "tools/text/ToolError.h"

namespace {

// Bytes of a passed-over range read at a time.
constexpr uint64_t kSkipPiece = 64 * 1024;

}  // namespace

void CPieceFile::AddRun(const uint8_t* pb, uint64_t nCount) {
    // Empty pieces are never queued, so the piece Advance() stands in has at least one byte left.
    if (nCount == 0) return;
    CPiece piece;
    piece.m_pb = pb;
    piece.m_nCount = nCount;
    m_pieces.push_back(std::move(piece));
    m_nLength += nCount;
}

void CPieceFile::AddBlock(std::unique_ptr<uint8_t[]> pBlock, uint64_t nCount) {
    if (nCount == 0) return;
    CPiece piece;
    // The address is taken before the move empties pBlock; with a null m_pb, Advance() would take
    // the piece for a range.
    piece.m_pb = pBlock.get();
    piece.m_pOwned = std::move(pBlock);
    piece.m_nCount = nCount;
    m_pieces.push_back(std::move(piece));
    m_nLength += nCount;
}

void CPieceFile::AddRange(int hFile, uint64_t nOffset, uint64_t nCount,
                          const std::string& strName) {
    if (nCount == 0) return;
    CPiece piece;
    piece.m_hFile = hFile;
    piece.m_nOffset = nOffset;
    piece.m_nCount = nCount;
    piece.m_strName = strName;
    m_pieces.push_back(std::move(piece));
    m_nLength += nCount;
}

void CPieceFile::AddFile(CFile& file, uint64_t nCount) {
    if (nCount == 0) return;
    CPiece piece;
    // No offset is kept, so reading file elsewhere before this piece is done would shift the bytes
    // it delivers.
    piece.m_pFile = &file;
    piece.m_nCount = nCount;
    m_pieces.push_back(std::move(piece));
    m_nLength += nCount;
}

void CPieceFile::ReadFile(CPiece& piece, uint8_t* pDest, uint64_t nCount) {
    for (uint64_t nDone = 0; nDone < nCount;) {
        uint64_t nWant = nCount - nDone;
        uint32_t nPiece = nWant > (1u << 30) ? (1u << 30) : static_cast<uint32_t>(nWant);
        uint32_t nGot = piece.m_pFile->Read(pDest + nDone, nPiece);
        if (nGot == 0) {
            throw CToolError(std::string(piece.m_pFile->GetFilePath()) +
                             ": the data ended before its size");
        }
        nDone += nGot;
    }
}

// nFrom counts from the piece's start: in a range of 60 bytes at offset 40, nFrom 10 reads byte 50
// of the file. If the file shrinks to 90 bytes meanwhile, the error says it ends at byte 90, not
// 100.
void CPieceFile::ReadRange(const CPiece& piece, uint64_t nFrom, uint8_t* pDest, uint64_t nCount) {
    uint64_t nDone = 0;
    while (nDone < nCount) {
        uint64_t nWant = nCount - nDone;
        if (nWant > (1u << 30)) nWant = 1u << 30;
        ssize_t n = ::pread(piece.m_hFile, pDest + nDone, static_cast<size_t>(nWant),
                            static_cast<off_t>(piece.m_nOffset + nFrom + nDone));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw CFileException("cannot read from", errno, piece.m_strName.c_str());
        if (n == 0) {
            throw CToolError(piece.m_strName +
                             ": the file changed while it was read: it ends at byte " +
                             std::to_string(piece.m_nOffset + nFrom + nDone) + ", not " +
                             std::to_string(piece.m_nOffset + piece.m_nCount));
        }
        nDone += static_cast<uint64_t>(n);
    }
}

// With pieces of 10 and 100 bytes, a first call for 30 takes 10 and then 20, leaving m_nPiece 1
// and m_nInPiece 20. The result is less than nCount only when the pieces run out.
uint64_t CPieceFile::Advance(uint8_t* pDest, uint64_t nCount) {
    uint64_t nDone = 0;
    while (nDone < nCount && m_nPiece < m_pieces.size()) {
        CPiece& piece = m_pieces[m_nPiece];
        uint64_t nTake = piece.m_nCount - m_nInPiece;
        if (nTake > nCount - nDone) nTake = nCount - nDone;
        if (piece.m_pb != nullptr) {
            if (pDest != nullptr)
                std::memcpy(pDest + nDone, piece.m_pb + m_nInPiece, static_cast<size_t>(nTake));
        } else if (piece.m_pFile != nullptr) {
            if (pDest != nullptr) {
                ReadFile(piece, pDest + nDone, nTake);
            } else if (piece.m_pFile->Skip(nTake) != nTake) {
                throw CToolError(std::string(piece.m_pFile->GetFilePath()) +
                                 ": the data ended before its size");
            }
        } else if (pDest != nullptr) {
            ReadRange(piece, m_nInPiece, pDest + nDone, nTake);
        } else {
            // Passed over, but read all the same: a file that ends early must say so.
            uint8_t ab[kSkipPiece];
            for (uint64_t nSkipped = 0; nSkipped < nTake;) {
                uint64_t n = nTake - nSkipped < kSkipPiece ? nTake - nSkipped : kSkipPiece;
                ReadRange(piece, m_nInPiece + nSkipped, ab, n);
                nSkipped += n;
            }
        }
        nDone += nTake;
        m_nInPiece += nTake;
        // A block is freed with its last byte, before the next piece is touched. The emptied entry
        // stays in m_pieces, so m_nPiece keeps its meaning.
        if (m_nInPiece == piece.m_nCount) {
            piece.m_pOwned.reset();
            ++m_nPiece;
            m_nInPiece = 0;
        }
    }
    m_nPosition += nDone;
    return nDone;
}

uint32_t CPieceFile::Read(void* pBuf, uint32_t nCount) {
    // Advance() returns at most nCount, so the cast loses nothing.
    return static_cast<uint32_t>(Advance(static_cast<uint8_t*>(pBuf), nCount));
}

void CPieceFile::Write(const void* /*pBuf*/, uint32_t /*nCount*/) {
    throw CFileException("cannot write to", EBADF, "an image being read");
}

uint64_t CPieceFile::Skip(uint64_t nCount) {
    return Advance(nullptr, nCount);
}

void CPieceFile::Flush() {}

// The descriptors and files behind the pieces belong to others, so there is nothing to close.
void CPieceFile::Close() {}

uint64_t CPieceFile::GetLength() const {
    return m_nLength;
}

uint64_t CPieceFile::GetPosition() const {
    return m_nPosition;
}
