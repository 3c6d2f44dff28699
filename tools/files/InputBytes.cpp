/*
 * The constructor asks fstat what the source is and settles its size, so GetSize() answers as soon
 * as the object exists. A regular file leaves only a descriptor, an offset and a size, which
 * MoveInto() passes on as a range. A pipe or socket goes through ReadAll(), which fills m_blocks,
 * and MoveInto() gives those blocks away. The range is read only after MoveInto() returns, so a
 * descriptor opened here stays open until the destructor.
 */
#include "tools/files/InputBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sorvel/FileException.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"

namespace {

// A pipe's bytes come in blocks that grow from the first size to the last, so that a
// small input takes little and a large one few blocks.
constexpr uint32_t kFirstBlock = 64 * 1024;
constexpr uint32_t kLastBlock = 4 * 1024 * 1024;

// Goes by the device number, 1:3 on Linux, so it holds under any path and for redirected standard
// input.
bool IsDevNull(const struct stat& st) {
    return S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
}

// A terminal is a character device too, so it must be tested before the devices.
const char* KindOf(const struct stat& st, int hFile) {
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISCHR(st.st_mode) && ::isatty(hFile) == 1) return "a terminal";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    return "not a file";
}

}  // namespace

CInputBytes::CInputBytes(const std::string& strFile, const std::string& strSource, int hInput,
                         uint32_t nLimit)
    : m_strFile(strFile),
      m_strSource(strSource == "-" ? "the input" : strSource),
      m_strShown(strSource == "-" ? "the input" : CTextForm::Quoted(strSource)) {
    if (strSource == "-") {
        m_hFile = hInput;
    } else {
        do {
            m_hFile = ::open(strSource.c_str(), O_RDONLY | O_CLOEXEC);
        } while (m_hFile < 0 && errno == EINTR);
        if (m_hFile < 0) throw CFileException("cannot open", errno, strSource.c_str());
        m_bOwnsFile = true;
    }
    // The destructor does not run when a constructor throws, so the handler below has to close
    // what was opened here.
    try {
        struct stat st;
        if (::fstat(m_hFile, &st) != 0) {
            if (strSource == "-")
                throw CToolError(std::string("cannot read the input: ") + std::strerror(errno));
            throw CFileException("cannot look at", errno, strSource.c_str());
        }
        if (S_ISREG(st.st_mode)) {
            m_bRegular = true;
            // A descriptor handed in may be partly read already: at position 40 of a 100-byte
            // file, 60 bytes are taken from offset 40. A position past the end gives 0.
            off_t nHere = ::lseek(m_hFile, 0, SEEK_CUR);
            m_nOffset = nHere > 0 ? static_cast<uint64_t>(nHere) : 0;
            uint64_t nSize = static_cast<uint64_t>(st.st_size);
            nSize = nSize > m_nOffset ? nSize - m_nOffset : 0;
            if (nSize > nLimit) {
                throw CToolError(m_strFile, m_strShown + " holds " + std::to_string(nSize) +
                                                " bytes, more than a stream can (" +
                                                std::to_string(nLimit) +
                                                " bytes); nothing was changed");
            }
            // The check against nLimit comes first, so the size fits 32 bits here.
            m_nSize = static_cast<uint32_t>(nSize);
        } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
            ReadAll(nLimit);
        } else if (!IsDevNull(st)) {
            std::string strHint = strSource == "-" ? " (give a file, or pipe the bytes in)" : "";
            throw CToolError(m_strFile, m_strShown + " is " + KindOf(st, m_hFile) +
                                            ", not a file or a pipe" + strHint +
                                            "; nothing was changed");
        }
    } catch (...) {
        if (m_bOwnsFile) ::close(m_hFile);
        throw;
    }
}

CInputBytes::~CInputBytes() {
    if (m_bOwnsFile) ::close(m_hFile);
}

// Blocks are filled one by one: 100 KiB of input fills the 64 KiB block and puts 36 KiB in the
// next, of 128 KiB.
void CInputBytes::ReadAll(uint32_t nLimit) {
    uint64_t nTotal = 0;
    uint32_t nBlock = kFirstBlock;
    for (;;) {
        // Not cleared: only what is read into it is ever used.
        std::unique_ptr<uint8_t[]> pBlock(new uint8_t[nBlock]);
        uint32_t nUsed = 0;
        bool bEnd = false;
        while (nUsed < nBlock) {
            // Never more than one byte past the limit, so that reading stops right there.
            uint64_t nWant = std::min<uint64_t>(nBlock - nUsed, uint64_t{nLimit} + 1 - nTotal);
            // nTotal is at most nLimit here, so at least 1 byte is asked for and a result of 0 can
            // only mean the end. With a limit of 10 and 8 bytes read, 3 are asked for.
            ssize_t n = ::read(m_hFile, pBlock.get() + nUsed, static_cast<size_t>(nWant));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // Kept at once, since building the message may change errno.
                int nError = errno;
                throw CToolError("cannot read " + m_strShown + ": " + std::strerror(nError));
            }
            if (n == 0) {
                bEnd = true;
                break;
            }
            nUsed += static_cast<uint32_t>(n);
            nTotal += static_cast<uint64_t>(n);
            if (nTotal > nLimit) {
                throw CToolError(m_strFile,
                                 m_strShown + " holds more than a stream can (" +
                                     std::to_string(nLimit) +
                                     " bytes); it was read no further, and nothing was changed");
            }
        }
        // An input that ends exactly at a block's end leaves the next block empty, and that one is
        // dropped.
        if (nUsed != 0) m_blocks.emplace_back(std::move(pBlock), nUsed);
        if (bEnd) break;
        nBlock = std::min(nBlock * 2, kLastBlock);
    }
    m_nSize = static_cast<uint32_t>(nTotal);
}

void CInputBytes::MoveInto(CPieceFile& image) {
    if (m_bRegular) {
        image.AddRange(m_hFile, m_nOffset, m_nSize, m_strSource);
        return;
    }
    // m_nSize stays as it was, so GetSize() still answers after the blocks have gone.
    for (auto& block : m_blocks) image.AddBlock(std::move(block.first), block.second);
    m_blocks.clear();
}
