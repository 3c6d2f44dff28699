/*
 * Write() adds to one count and drops the bytes; length and position both return it, since nothing
 * else moves the file.
 */
#include "tools/files/NullFile.h"

uint32_t CNullFile::Read(void* /*pBuf*/, uint32_t /*nCount*/) {
    return 0;
}

void CNullFile::Write(const void* /*pBuf*/, uint32_t nCount) {
    m_nWritten += nCount;
}

uint64_t CNullFile::Skip(uint64_t /*nCount*/) {
    return 0;
}

void CNullFile::Flush() {}

void CNullFile::Close() {}

uint64_t CNullFile::GetLength() const {
    return m_nWritten;
}

uint64_t CNullFile::GetPosition() const {
    return m_nWritten;
}
