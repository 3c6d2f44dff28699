/*
 * Keeps named streams in an ordered map beside a pointer to the current one. The pointer survives
 * insertions because std::map does not move its nodes; Clear(), which destroys them, resets it.
 */
#include "bench/MapStore.h"

bool CMapStore::Select(const std::string& strName) {
    auto it = m_streams.find(strName);
    m_pCurrent = it != m_streams.end() ? &it->second : nullptr;
    if (m_pCurrent == nullptr) return false;
    m_pCurrent->m_nPosition = 0;
    return true;
}

void CMapStore::Create(const std::string& strName) {
    // One descent for both the lookup and the insertion.
    m_pCurrent = &m_streams.try_emplace(strName).first->second;
    m_pCurrent->m_nPosition = 0;
}

// Received streams get their cursor at 0 even when their data is kept, and the last name in order
// ends up current.
void CMapStore::MergeFrom(const CMapStore& source) {
    for (const auto& [strName, sent] : source.m_streams) {
        CMapStream& received = m_streams.try_emplace(strName).first->second;
        received.m_nPosition = 0;
        m_pCurrent = &received;
        // Equal versions are copied too: 3 replaces 3, but a received 4 stays when 3 is sent.
        if (received.m_nVersion > sent.m_nVersion) continue;
        received.m_nVersion = sent.m_nVersion;
        received.m_buffer = sent.m_buffer;
    }
}

void CMapStore::Clear() noexcept {
    m_streams.clear();
    m_pCurrent = nullptr;
}

const CMapStream* CMapStore::Find(const std::string& strName) const {
    auto it = m_streams.find(strName);
    return it != m_streams.end() ? &it->second : nullptr;
}

CMapStream* CMapStore::Find(const std::string& strName) {
    auto it = m_streams.find(strName);
    return it != m_streams.end() ? &it->second : nullptr;
}
