// CSparseStore: store files of gibibytes that take no disk space, for tests of what the
// program holds in memory while it reads them.
//
// Write() puts the count and each record's header where it belongs and leaves the
// streams' bytes as holes, which read as 0 bytes; Patch() writes bytes of a test's own at
// an offset, inside a hole or not. Folder() makes a scratch folder on tmpfs where there is
// one: a disk file system fills the page cache with zeros for every hole read, which takes
// seconds for gibibytes, where tmpfs hands out its one zero page.
#ifndef SORVEL_TESTS_TOOLS_SPARSESTORE_H
#define SORVEL_TESTS_TOOLS_SPARSESTORE_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ScratchDir.h"

class CSparseStore {
public:
    // A stream's one-byte-length name and its size.
    using CStream = std::pair<std::string, uint32_t>;

    // Writes a store file of the streams, in that order, each of version nVersion. Returns
    // where each stream's bytes begin.
    static std::vector<uint64_t> Write(const std::string& strPath,
                                       const std::vector<CStream>& streams, int32_t nVersion = 1);
    static void Patch(const std::string& strPath, uint64_t nOffset, const std::string& strBytes);
    static std::unique_ptr<CScratchDir> Folder();
};

#endif  // SORVEL_TESTS_TOOLS_SPARSESTORE_H
