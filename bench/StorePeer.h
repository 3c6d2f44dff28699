// CStorePeer: the module's store among its peers. Builds a store through the host's
// factory (CBenchStore), one CreateStream, SetStreamVersion and the record's writes per
// stream; saves it with Serialize into a CFile at its path (the whole image, written
// anew) and loads it with Serialize into a fresh store. Lookups are SelectStream and
// ReadDWordA on a loaded store. A change loads the image, changes the stream and saves
// the whole image again, since the image has no other way to take a change.
#ifndef SORVEL_BENCH_STOREPEER_H
#define SORVEL_BENCH_STOREPEER_H

#include <string>

#include "bench/BenchStore.h"
#include "bench/Peer.h"

class CStorePeer final : public OVPeer {
public:
    explicit CStorePeer(std::string strPath) : m_strPath(std::move(strPath)) {}

    const char* GetKey() const noexcept override { return "store"; }
    const char* GetName() const noexcept override { return "the store"; }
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

    // Makes a fresh store of data's streams in memory, without saving it.
    void Build(const CPeerData& data);

private:
    // Writes record i of data at the current stream's cursor, as data says the store
    // writes it.
    void WriteRecord(const CPeerData& data, size_t i);

    std::string m_strPath;  // the image's file
    CBenchStore m_store;    // what was built or loaded
};

#endif  // SORVEL_BENCH_STOREPEER_H
