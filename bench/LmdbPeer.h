// CLmdbPeer: LMDB as a user would hold named, versioned blobs in it: an environment in
// a folder of its own, its unnamed database keyed by the stream's name, each value the
// 4-byte little-endian version and then the bytes. The map is 1 GiB, more than either
// data set needs (LMDB only reserves the address space; the file grows as pages are
// written). The environment is opened with no flags, so every commit syncs the data
// file (durable, as LMDB is by default).
//
// A build opens the environment, puts every record in one write transaction (each
// value composed in place with MDB_RESERVE), commits and closes it. Loading opens it and
// reads every record into memory with a cursor; lookups are mdb_get in one read
// transaction on the open environment; a change is one put in a write transaction.
// Failures raise std::runtime_error with LMDB's message.
#ifndef SORVEL_BENCH_LMDBPEER_H
#define SORVEL_BENCH_LMDBPEER_H

#include <lmdb.h>

#include <string>
#include <utility>
#include <vector>

#include "bench/Peer.h"
#include "bench/PeerRecord.h"

class CLmdbPeer final : public OVPeer {
public:
    explicit CLmdbPeer(std::string strFolder) : m_strFolder(std::move(strFolder)) {}
    ~CLmdbPeer() override { CloseEnv(); }
    CLmdbPeer(const CLmdbPeer&) = delete;
    CLmdbPeer& operator=(const CLmdbPeer&) = delete;

    const char* GetKey() const noexcept override { return "lmdb"; }
    const char* GetName() const noexcept override { return "LMDB"; }
    void Close() override;
    void RemoveFiles() override;
    void BuildAndSave(const CPeerData& data) override;
    bool HasSave() const noexcept override { return false; }
    void Save() override;
    void Load() override;
    std::string Compare(const CPeerData& expected) override;
    void Open() override;
    uint32_t LookUp(const CPeerData& data, const std::vector<uint32_t>& order,
                    uint64_t* pnFound) override;
    void ChangeOne(const CPeerData& data, size_t i) override;

    static constexpr size_t kMapSize = size_t{1} << 30;

private:
    // Opens m_pEnv in the folder, which it creates when missing.
    void OpenEnv();
    void CloseEnv() noexcept;
    // Puts record i of data in the write transaction pTxn.
    void Put(MDB_txn* pTxn, const CPeerData& data, size_t i);

    std::string m_strFolder;                                     // the environment's folder
    MDB_env* m_pEnv = nullptr;                                   // open between Open and Close
    MDB_dbi m_dbi = 0;                                           // the unnamed database of m_pEnv
    std::vector<std::pair<std::string, CPeerRecord>> m_records;  // what Load read
};

#endif  // SORVEL_BENCH_LMDBPEER_H
