/*
 * Fills parallel arrays of names, versions and bytes, plus a name-to-index map, with records that
 * depend only on the constructor's arguments. Find turns a name into the index that the other
 * methods take, and CheckRecord compares what was read back with the arrays as they stand, so
 * SetRecord must follow each change that a benchmark writes to its systems.
 */
#include "bench/PeerData.h"

#include <cstring>

#include "bench/StreamNames.h"

CPeerData::CPeerData(uint32_t nCount, uint32_t nSize, bool bWrittenAsValues, uint32_t nSeed)
    : m_nSize(nSize), m_bWrittenAsValues(bWrittenAsValues) {
    CStreamNames names(0, nCount, nSeed);
    m_names.reserve(nCount);
    m_versions.reserve(nCount);
    m_bytes.resize(static_cast<size_t>(nCount) * nSize);
    m_index.reserve(nCount);
    for (uint32_t i = 0; i < nCount; ++i) {
        m_names.push_back(names[i]);
        // Versions cycle with the index: records 0, 1 and 2 get 1, 2 and 3, and record 3 gets 1
        // again.
        m_versions.push_back(static_cast<int32_t>(1 + i % 3));
        m_index.emplace(names[i], i);
        // xorshift32 seeded by the record: every record's bytes differ, cheaply.
        uint32_t nState = (i + 1) * 2654435761u ^ nSeed;
        uint8_t* pBytes = m_bytes.data() + static_cast<size_t>(i) * nSize;
        // Each step stores four bytes, so an nSize that is not a multiple of 4 would write past
        // the record's end.
        for (uint32_t k = 0; k < nSize; k += 4) {
            nState ^= nState << 13;
            nState ^= nState >> 17;
            nState ^= nState << 5;
            sorvel::StoreLittleEndian(pBytes + k, nState);
        }
    }
}

bool CPeerData::Find(const std::string& strName, size_t* pIndex) const {
    auto it = m_index.find(strName);
    if (it == m_index.end()) return false;
    *pIndex = it->second;
    return true;
}

void CPeerData::SetRecord(size_t i, int32_t nVersion, const uint8_t* pBytes) {
    m_versions[i] = nVersion;
    std::memcpy(m_bytes.data() + i * m_nSize, pBytes, m_nSize);
}

std::string CPeerData::CheckRecord(size_t i, int32_t nVersion, const uint8_t* pBytes,
                                   uint64_t nSize) const {
    std::string strStream = "stream '" + m_names[i] + "'";
    if (nVersion != m_versions[i])
        return strStream + " has version " + std::to_string(nVersion) + ", not " +
               std::to_string(m_versions[i]);
    // Checked before the memcmp below, which reads m_nSize bytes and would overrun a shorter
    // buffer.
    if (nSize != m_nSize)
        return strStream + " has " + std::to_string(nSize) + " bytes, not " +
               std::to_string(m_nSize);
    const uint8_t* pExpected = GetBytes(i);
    if (std::memcmp(pBytes, pExpected, m_nSize) == 0) return "";
    for (uint32_t k = 0; k < m_nSize; ++k) {
        if (pBytes[k] != pExpected[k])
            return strStream + " differs from the bytes written at byte " + std::to_string(k);
    }
    return "";
}
