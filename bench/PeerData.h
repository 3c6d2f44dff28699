// CPeerData: the records that every system of the peer benchmarks builds, saves and
// reads back, so that all of them handle the same bytes: nCount streams of nSize bytes
// each, named as CStreamNames names them, in the shuffled order of a seed (the order of
// building), with versions 1 to 3 and bytes that differ from record to record.
//
// The store writes a record either as nSize / 4 WriteDWordA of the bytes' 4-byte
// little-endian values, as a host writing typed values does, or in one WriteBytes, as a
// host with a large buffer in hand does (IsWrittenAsValues). The peers take the bytes.
//
// Compare() and CheckRecord() say what differs between records read back and the data,
// for the benchmarks' read-back checks: "" when nothing does.
#ifndef SORVEL_BENCH_PEERDATA_H
#define SORVEL_BENCH_PEERDATA_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/PeerRecord.h"
#include "sorvel/ByteOrder.h"

class CPeerData {
public:
    // REQUIRES: nSize is a multiple of 4 and at least 4.
    CPeerData(uint32_t nCount, uint32_t nSize, bool bWrittenAsValues, uint32_t nSeed);

    size_t GetCount() const noexcept { return m_names.size(); }
    uint32_t GetSize() const noexcept { return m_nSize; }
    bool IsWrittenAsValues() const noexcept { return m_bWrittenAsValues; }
    const std::string& GetName(size_t i) const noexcept { return m_names[i]; }
    int32_t GetVersion(size_t i) const noexcept { return m_versions[i]; }
    const uint8_t* GetBytes(size_t i) const noexcept { return m_bytes.data() + i * m_nSize; }
    // The record's first 4-byte value, which the lookups read.
    uint32_t GetFirstValue(size_t i) const noexcept {
        return sorvel::LoadLittleEndian<uint32_t>(GetBytes(i));
    }
    // The index of the record named strName; false when there is none.
    bool Find(const std::string& strName, size_t* pIndex) const;

    // Record i becomes nVersion and the GetSize() bytes at pBytes.
    void SetRecord(size_t i, int32_t nVersion, const uint8_t* pBytes);

    // What differs between record i and a version and bytes read back under its name.
    std::string CheckRecord(size_t i, int32_t nVersion, const uint8_t* pBytes,
                            uint64_t nSize) const;
    // What differs between the records read back, (name, CPeerRecord) pairs in any
    // order, and the data: a name it does not hold, one read twice, one missing, or a
    // record that CheckRecord finds different.
    template <typename Records>
    std::string Compare(const Records& records) const;

private:
    std::vector<std::string> m_names;
    std::vector<int32_t> m_versions;
    std::vector<uint8_t> m_bytes;  // record i at i * m_nSize
    std::unordered_map<std::string, size_t> m_index;
    uint32_t m_nSize;
    bool m_bWrittenAsValues;
};

template <typename Records>
std::string CPeerData::Compare(const Records& records) const {
    std::vector<bool> seen(GetCount());
    size_t nSeen = 0;
    for (const auto& [strName, record] : records) {
        size_t i = 0;
        if (!Find(strName, &i)) return "a stream '" + strName + "' that was never written";
        if (seen[i]) return "stream '" + strName + "' twice";
        seen[i] = true;
        ++nSeen;
        std::string strDiffers =
            CheckRecord(i, record.m_nVersion, record.m_pData.get(), record.m_nSize);
        if (!strDiffers.empty()) return strDiffers;
    }
    if (nSeen != GetCount())
        return std::to_string(nSeen) + " streams of the " + std::to_string(GetCount()) + " written";
    return "";
}

#endif  // SORVEL_BENCH_PEERDATA_H
