/*
 * Makes store files with very large streams at little cost, by writing only the stream count and
 * the headers and leaving the stream data as holes that read as zeros. Write returns where each
 * stream's data begins, and such an offset can be given to Patch to put real bytes into the hole.
 * Folder supplies a scratch directory, in memory where the system allows it. Failed system calls
 * that would spoil a file are raised as std::runtime_error.
 */
#include "tests/tools/SparseStore.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/ImageBuilder.h"

namespace {

// A short write counts as a failure too: either the whole string is in place or this throws.
void WriteAt(int hFile, const std::string& str, uint64_t nOffset) {
    if (::pwrite(hFile, str.data(), str.size(), static_cast<off_t>(nOffset)) !=
        static_cast<ssize_t>(str.size())) {
        throw std::runtime_error(std::string("pwrite: ") + std::strerror(errno));
    }
}

}  // namespace

std::vector<uint64_t> CSparseStore::Write(const std::string& strPath,
                                          const std::vector<CStream>& streams, int32_t nVersion) {
    int hFile = ::open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (hFile < 0) throw std::runtime_error("cannot make " + strPath + ": " + std::strerror(errno));
    std::vector<uint64_t> offsets;
    WriteAt(hFile, CImageBuilder::Int32(static_cast<int32_t>(streams.size())), 0);
    uint64_t nAt = 4;
    for (const CStream& stream : streams) {
        // One byte holds the name's length, so names must be shorter than 255 characters. With the
        // name "a" the header takes 1 + 1 + 4 + 4 = 10 bytes, so the first stream's data begins at
        // 14.
        std::string strHeader = std::string(1, static_cast<char>(stream.first.size())) +
                                stream.first + CImageBuilder::Int32(nVersion) +
                                CImageBuilder::Int32(static_cast<int32_t>(stream.second));
        WriteAt(hFile, strHeader, nAt);
        nAt += strHeader.size();
        offsets.push_back(nAt);
        nAt += stream.second;
    }
    // Gives the last stream its length, as no write reaches its end.
    if (::ftruncate(hFile, static_cast<off_t>(nAt)) != 0) {
        ::close(hFile);
        throw std::runtime_error(std::string("ftruncate: ") + std::strerror(errno));
    }
    ::close(hFile);
    return offsets;
}

void CSparseStore::Patch(const std::string& strPath, uint64_t nOffset,
                         const std::string& strBytes) {
    // Opened without O_CREAT or O_TRUNC: the file must exist, and bytes outside the patch stay as
    // they are.
    int hFile = ::open(strPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (hFile < 0) throw std::runtime_error("cannot open " + strPath + ": " + std::strerror(errno));
    WriteAt(hFile, strBytes, nOffset);
    ::close(hFile);
}

std::unique_ptr<CScratchDir> CSparseStore::Folder() {
    const char* pszOld = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string strOld = pszOld != nullptr ? pszOld : "";
    struct statfs st;
    // The path alone proves nothing, so it must also be a tmpfs mount and writable; otherwise
    // TMPDIR is left alone.
    bool bTmpfs = ::statfs("/dev/shm", &st) == 0 && st.f_type == TMPFS_MAGIC &&
                  ::access("/dev/shm", W_OK) == 0;
    if (bTmpfs) ::setenv("TMPDIR", "/dev/shm", 1);
    auto pDir = std::make_unique<CScratchDir>();
    // TMPDIR is changed for the whole process while the directory is made, then restored; a
    // variable that was not set is removed again rather than left empty.
    if (bTmpfs && pszOld != nullptr) ::setenv("TMPDIR", strOld.c_str(), 1);
    if (bTmpfs && pszOld == nullptr) ::unsetenv("TMPDIR");
    return pDir;
}
