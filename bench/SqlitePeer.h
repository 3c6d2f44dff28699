// CSqlitePeer: SQLite as a user would hold named, versioned blobs in it, in one table
//     streams(name TEXT PRIMARY KEY, version INTEGER, bytes BLOB)
// in one of two ways:
//   - kFile: a database file. A build creates the table and inserts every row in one
//     transaction with one prepared statement, bound and stepped per row; the database
//     is in WAL mode with synchronous=NORMAL and a 64 MiB page cache (the settings of a
//     careful bulk writer) and is closed at the end, which checkpoints the log into the
//     file. Loading reads every row into memory; lookups are a prepared SELECT by name
//     on an open connection; a change is one UPDATE in a transaction.
//   - kMemoryBackup: an in-memory database, built the same way and saved into the file
//     with the online backup API (the file written anew); loading restores the file into
//     a fresh in-memory database with the same API, lookups run on that, and a change
//     restores, updates and saves the whole database again.
// Failures raise std::runtime_error with SQLite's message.
#ifndef SORVEL_BENCH_SQLITEPEER_H
#define SORVEL_BENCH_SQLITEPEER_H

#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "bench/Peer.h"
#include "bench/PeerRecord.h"

class CSqlitePeer final : public OVPeer {
public:
    enum Mode { kFile, kMemoryBackup };

    CSqlitePeer(Mode eMode, std::string strPath) : m_eMode(eMode), m_strPath(std::move(strPath)) {}
    ~CSqlitePeer() override { CloseHandles(); }
    CSqlitePeer(const CSqlitePeer&) = delete;
    CSqlitePeer& operator=(const CSqlitePeer&) = delete;

    const char* GetKey() const noexcept override;
    const char* GetName() const noexcept override;
    void Close() override;
    void RemoveFiles() override;
    void BuildAndSave(const CPeerData& data) override;
    bool HasSave() const noexcept override { return m_eMode == kMemoryBackup; }
    void Save() override;
    void Load() override;
    std::string Compare(const CPeerData& expected) override;
    void Open() override;
    uint32_t LookUp(const CPeerData& data, const std::vector<uint32_t>& order,
                    uint64_t* pnFound) override;
    void ChangeOne(const CPeerData& data, size_t i) override;

private:
    using Rows = std::vector<std::pair<std::string, CPeerRecord>>;

    // A connection to strPath (":memory:" for an in-memory database) opened with
    // nFlags, after pszPragmas (null for none) ran on it.
    static sqlite3* Connect(const std::string& strPath, int nFlags, const char* pszPragmas);
    // Creates the table in pDb and inserts data's rows in one transaction.
    static void Fill(sqlite3* pDb, const CPeerData& data);
    // Copies the whole of pFrom into pTo with the backup API.
    static void Copy(sqlite3* pTo, sqlite3* pFrom);
    // Every row of pDb.
    static void ReadRows(sqlite3* pDb, Rows* pRows);
    // kMemoryBackup: m_pDb written into a fresh file, and a fresh m_pDb restored from it.
    void BackUp();
    void Restore();
    void CloseHandles() noexcept;

    Mode m_eMode;
    std::string m_strPath;              // the database file
    sqlite3* m_pDb = nullptr;           // kFile: open for lookups; kMemoryBackup: the database
    sqlite3_stmt* m_pSelect = nullptr;  // the lookup, on m_pDb
    Rows m_rows;                        // kFile: what Load read
};

#endif  // SORVEL_BENCH_SQLITEPEER_H
