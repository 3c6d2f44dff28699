/*
 * Fills the two result tables with fixed data: what is measured, against what, and the limit each
 * ratio is held to. Benchmarks are referred to by name strings, which the compiler cannot check
 * against the registered functions, so a renamed benchmark must be renamed here too. The peer
 * table's labels are built from the sizes passed in, while the ratio table's labels spell their
 * sizes out as text.
 */
#include "bench/Targets.h"

#include <string>

namespace {

// 1000000 as "1,000,000".
std::string Count(uint32_t n) {
    std::string str = std::to_string(n);
    // Works from the right, so earlier insertions do not shift later positions: "1000000" gets
    // commas at 4 and then 1. The index is signed because it runs below zero, and stopping at 0
    // keeps "100" from gaining a leading comma.
    for (int i = static_cast<int>(str.size()) - 3; i > 0; i -= 3)
        str.insert(static_cast<size_t>(i), ",");
    return str;
}

// Picks the largest unit that divides n exactly, so nothing is rounded: 65536 gives "64 KiB", but
// 1536 stays "1536 B". Zero divides evenly and gives "0 MiB".
std::string Bytes(uint32_t n) {
    return n % (1024 * 1024) == 0 ? std::to_string(n / (1024 * 1024)) + " MiB"
           : n % 1024 == 0        ? std::to_string(n / 1024) + " KiB"
                                  : std::to_string(n) + " B";
}

}  // namespace

void AddTargets(CRatioTable& table, bool bQuick) {
    // The last number is the target ratio. A suffix such as "/100000" is the benchmark library's
    // way of naming one argument of a benchmark, so that size must be among those registered.
    const CRatioTable::Comparison aComparisons[] = {
        {"1,000,000 WriteDWordA", "BM_WriteDWordA_Vector",
         "std::vector<uint8_t>::insert of the same bytes", 3.0},
        {"1,000,000 WriteDWordA", "BM_WriteDWordA_Virtual",
         "one virtual call per value into a library, doubling buffer", 1.3},
        {"1,000,000 ReadDWordA", "BM_ReadDWordA_Memcpy", "memcpy from a cursor", 3.0},
        {"1,000,000 ReadDWordA", "BM_ReadDWordA_Virtual",
         "one virtual call per value into a library, at a cursor", 1.3},
        {"64 WriteBytes of 64 KiB into a new stream", "BM_WriteBytes_Pieces",
         "appending to a buffer realloc grows, as bytearray += does", 2.0},
        {"Serialize save, 1,000 x 64 KiB, CMemFile", "BM_SaveToMemFile",
         "copying the bytes into a fresh std::vector", 1.5},
        {"Serialize save, 1,000 x 64 KiB, tmpfs file", "BM_SaveToTmpfs",
         "write(2) of the bytes in 64 KiB pieces", 1.25},
        {"Serialize load, 1,000 x 64 KiB, from memory", "BM_LoadFromMemory",
         "copying the image into 1,000 fresh buffers", 2.0},
        {"SelectStream, random name of 100,000", "BM_SelectStream/100000",
         "std::map<std::string, ...>::find", 1.3},
        {"CreateStream of 100,000, random order", "BM_CreateStream/100000",
         "std::map insertion, 64-byte buffer each", 1.5},
        {"MergeFrom 10,000 into 10,000, half shared", "BM_MergeFrom",
         "the same merge over std::maps, buffers copied", 2.0},
        {"10,000 stores made + freed, 250,000 live", "BM_DestroyStoreAfterMany",
         "the same in a fresh factory", 1.3},
    };
    for (const CRatioTable::Comparison& comparison : aComparisons) table.AddComparison(comparison);

    // Logarithmic growth: from one decade to the next the module's time per operation
    // may grow by at most a quarter more than a std::map's does on the same machine,
    // whose caches slow both alike once the trees outgrow them.
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    // A quick run filters out benchmarks whose names end in "/1000000", so the growth rows must
    // not expect that size.
    if (!bQuick) sizes.push_back(1000000);
    table.AddGrowth({"SelectStream of a random name", "BM_SelectStream", sizes, 1.25});
    table.AddGrowth({"CreateStream, names in random order", "BM_CreateStream", sizes, 1.25});

    // Both quantities come from the same benchmark and differ in the counter name they give, here
    // "bytes_per_stream".
    table.AddQuantity({"memory per stream, short names, 64-byte buffer", "BM_MemoryPerStream",
                       "bytes_per_stream", "bytes", 200});
    table.AddQuantity({"the same in a std::map<std::string, ...>", "BM_MemoryPerStream",
                       "map_bytes_per_stream", "bytes", 0});
}

void AddPeerTargets(CPeerTable& table, const CPeerSizes& sizes) {
    // The second string is the column's key; the targets and the memory row below repeat "lmdb"
    // and "floor" exactly.
    table.AddColumn({"SQLite file", "sqlite_file"});
    table.AddColumn({"SQLite mem+backup", "sqlite_memory"});
    table.AddColumn({"LMDB", "lmdb"});
    table.AddColumn({"map+stdio floor", "floor"});

    std::string strSmall = Count(sizes.m_nSmallStreams) + " x " + Bytes(sizes.m_nSmallBytes);
    std::string strBig = Count(sizes.m_nBigStreams) + " x " + Bytes(sizes.m_nBigBytes);
    table.AddRow({"build + save, " + strSmall, "BM_PeerBuildSaveSmall"});
    table.AddRow({"save alone, " + strSmall, "BM_PeerSaveSmall"});
    table.AddRow({"build + save, " + strBig, "BM_PeerBuildSaveBig"});
    table.AddRow({"load, " + strSmall, "BM_PeerLoadSmall"});
    table.AddRow({"load, " + strBig, "BM_PeerLoadBig"});
    table.AddRow({Count(sizes.m_nLookups) + " lookups + first value", "BM_PeerLookUp"});
    table.AddRow(
        {"change one of " + Count(sizes.m_nSmallStreams) + ", persist", "BM_PeerChangeOne"});

    // Each target pairs a row's benchmark name with a column key. The SQLite columns and the
    // "change one" row have no target.
    const CPeerTable::Target aTargets[] = {
        {"BM_PeerBuildSaveSmall", "lmdb", 1.0}, {"BM_PeerBuildSaveSmall", "floor", 1.1},
        {"BM_PeerSaveSmall", "floor", 1.3},     {"BM_PeerLoadSmall", "floor", 1.2},
        {"BM_PeerLoadSmall", "lmdb", 1.5},      {"BM_PeerLookUp", "lmdb", 0.8},
        {"BM_PeerBuildSaveBig", "floor", 1.0},  {"BM_PeerLoadBig", "floor", 1.0},
    };
    for (const CPeerTable::Target& target : aTargets) table.AddTarget(target);

    table.AddMemory({"peak memory of building " + strSmall +
                         ", each system in a fresh process, above what both held before",
                     "BM_PeerMemory", "floor", sizes.m_nSmallStreams});
}
