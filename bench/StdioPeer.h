// CStdioPeer: the floor of the peer benchmarks, what a program does without any
// library: its streams in a std::map<std::string, CPeerRecord>, saved by writing every
// record with fwrite to a FILE* and loaded by reading them back with fread into a fresh
// map. The file is the count and, per record in the map's order, the name's length,
// the version, the size (4 bytes each, little-endian), the name and the bytes; stdio
// buffers 64 KiB, as the store's archive does. A change reads the whole file, changes
// the record and writes the whole file again.
#ifndef SORVEL_BENCH_STDIOPEER_H
#define SORVEL_BENCH_STDIOPEER_H

#include <map>
#include <string>

#include "bench/Peer.h"
#include "bench/PeerRecord.h"

class CStdioPeer final : public OVPeer {
public:
    explicit CStdioPeer(std::string strPath) : m_strPath(std::move(strPath)) {}

    const char* GetKey() const noexcept override { return "floor"; }
    const char* GetName() const noexcept override { return "the std::map and stdio floor"; }
    void Close() override;
    void RemoveFiles() override;
    void BuildAndSave(const CPeerData& data) override;
    bool HasSave() const noexcept override { return true; }
    void Save() override;
    void Load() override;
    std::string Compare(const CPeerData& expected) override;
    void Open() override;
    uint32_t LookUp(const CPeerData& data, const std::vector<uint32_t>& order,
                    uint64_t* pnFound) override;
    void ChangeOne(const CPeerData& data, size_t i) override;

    // Makes a fresh map of data's streams, without saving it.
    void Build(const CPeerData& data);

private:
    std::string m_strPath;                     // the file
    std::map<std::string, CPeerRecord> m_map;  // what was built or loaded
};

#endif  // SORVEL_BENCH_STDIOPEER_H
