// CMapStore: the baseline of a store, named streams in a std::map<std::string, ...>,
// with the store's operations done the plain way: select and create make a stream
// current at cursor 0, a merge carries a stream over under the same version rule as the
// module's (the receiver's version not higher than the sender's) by copying its buffer.
//
// Raises std::bad_alloc when memory runs out. Owns its streams.
#ifndef SORVEL_BENCH_MAPSTORE_H
#define SORVEL_BENCH_MAPSTORE_H

#include <cstddef>
#include <map>
#include <string>

#include "bench/MapStream.h"

class CMapStore {
public:
    CMapStore() = default;
    CMapStore(const CMapStore&) = delete;
    CMapStore& operator=(const CMapStore&) = delete;

    // Makes the named stream current with its cursor at 0; false when there is none,
    // and then no stream is current.
    bool Select(const std::string& strName);
    // Makes the named stream current with its cursor at 0, creating it when missing.
    void Create(const std::string& strName);
    // Carries every stream of source over into this store under the version rule.
    void MergeFrom(const CMapStore& source);
    void Clear() noexcept;

    CMapStream* GetCurrent() const noexcept { return m_pCurrent; }
    size_t GetCount() const noexcept { return m_streams.size(); }
    const CMapStream* Find(const std::string& strName) const;
    CMapStream* Find(const std::string& strName);

private:
    std::map<std::string, CMapStream> m_streams;
    CMapStream* m_pCurrent = nullptr;  // a stream of m_streams, or null
};

#endif  // SORVEL_BENCH_MAPSTORE_H
