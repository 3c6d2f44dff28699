/*
 * Runs one workload on SQLite either in a database file or in an in-memory database that is copied
 * to and from that file. Connect, Fill, Copy and ReadRows work on whatever connection they are
 * given; the public methods choose the connections and keep one in m_pDb when later calls need it.
 * Open has to come before LookUp, and in file mode before ChangeOne, since both run on the
 * connection it leaves. Local handles sit in unique_ptrs, so a throw closes them, while m_pDb and
 * m_pSelect belong to the object and are freed by CloseHandles.
 */
#include "bench/SqlitePeer.h"

#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "sorvel/ByteOrder.h"

namespace {

constexpr const char* kCreate =
    "CREATE TABLE streams(name TEXT PRIMARY KEY, version INTEGER, bytes BLOB)";
constexpr const char* kInsert = "INSERT INTO streams(name, version, bytes) VALUES(?1, ?2, ?3)";
constexpr const char* kSelectAll = "SELECT name, version, bytes FROM streams";
constexpr const char* kSelect = "SELECT bytes FROM streams WHERE name = ?1";
constexpr const char* kUpdate = "UPDATE streams SET version = ?1, bytes = ?2 WHERE name = ?3";

// A file database's connection: the log in WAL mode, which writes each change once and
// syncs only at checkpoints (synchronous=NORMAL), and a page cache of 64 MiB, larger
// than either database of the benchmarks, where the default 2 MiB would spill pages in
// the middle of the bulk transaction and send lookups to the file.
constexpr const char* kFilePragmas =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-65536;";
// The file that a backup writes: the default rollback journal (a fresh file has nothing
// to keep in it), synced as in the file database.
constexpr const char* kBackupPragmas = "PRAGMA synchronous=NORMAL;";
constexpr const char* kMemory = ":memory:";

using DbPtr = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

// The message lives in the connection, so it is copied into the exception before unwinding closes
// the handle. A null pDb means that SQLite could not even allocate a connection.
[[noreturn]] void Fail(sqlite3* pDb, const std::string& strWhat) {
    throw std::runtime_error("SQLite: " + strWhat + ": " +
                             (pDb != nullptr ? sqlite3_errmsg(pDb) : "out of memory"));
}

void Exec(sqlite3* pDb, const char* pszSql) {
    if (sqlite3_exec(pDb, pszSql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(pDb, pszSql);
}

StmtPtr Prepare(sqlite3* pDb, const char* pszSql) {
    sqlite3_stmt* pStmt = nullptr;
    // On failure SQLite leaves pStmt null, so nothing has to be finalized before the throw.
    if (sqlite3_prepare_v2(pDb, pszSql, -1, &pStmt, nullptr) != SQLITE_OK) Fail(pDb, pszSql);
    return StmtPtr(pStmt, &sqlite3_finalize);
}

// Closes the connection, reporting what the close does (in WAL mode, the checkpoint).
void CloseDb(DbPtr& pDb, const std::string& strPath) {
    // Ownership is given up first, so that the deleter does not close the same handle again. If
    // sqlite3_close refuses, for example because a statement is still open, the connection stays
    // valid: its message can be read, and sqlite3_close_v2 then disposes of it.
    sqlite3* pRaw = pDb.release();
    if (sqlite3_close(pRaw) != SQLITE_OK) {
        std::string strError = sqlite3_errmsg(pRaw);
        sqlite3_close_v2(pRaw);
        throw std::runtime_error("SQLite: cannot close " + strPath + ": " + strError);
    }
}

void BindText(sqlite3_stmt* pStmt, int nParameter, const std::string& str) {
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text, so str has to stay
    // alive and unchanged until the step that uses it is done.
    sqlite3_bind_text(pStmt, nParameter, str.data(), static_cast<int>(str.size()), SQLITE_STATIC);
}

}  // namespace

const char* CSqlitePeer::GetKey() const noexcept {
    return m_eMode == kFile ? "sqlite_file" : "sqlite_memory";
}

const char* CSqlitePeer::GetName() const noexcept {
    return m_eMode == kFile ? "SQLite (file)" : "SQLite (memory and backup)";
}

sqlite3* CSqlitePeer::Connect(const std::string& strPath, int nFlags, const char* pszPragmas) {
    sqlite3* pRaw = nullptr;
    int nResult = sqlite3_open_v2(strPath.c_str(), &pRaw, nFlags, nullptr);
    // A failed open still gives a handle to close.
    DbPtr pDb(pRaw, &sqlite3_close_v2);
    if (nResult != SQLITE_OK) Fail(pRaw, "cannot open " + strPath);
    if (pszPragmas != nullptr) Exec(pDb.get(), pszPragmas);
    return pDb.release();
}

void CSqlitePeer::CloseHandles() noexcept {
    // The statement goes before its connection, because sqlite3_close_v2 keeps a connection alive
    // while statements on it remain. Both calls accept null, and the fields are set to null, so
    // calling this twice, as Close and then the destructor do, is harmless.
    sqlite3_finalize(m_pSelect);
    m_pSelect = nullptr;
    sqlite3_close_v2(m_pDb);
    m_pDb = nullptr;
}

void CSqlitePeer::Close() {
    CloseHandles();
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    Rows().swap(m_rows);
}

void CSqlitePeer::RemoveFiles() {
    // The log, its shared-memory index and the rollback journal lie beside the database under its
    // name and go with it, so that a new file does not meet an old one's leftovers. The results
    // are ignored, as some of these files usually do not exist.
    for (const char* pszSuffix : {"", "-wal", "-shm", "-journal"})
        unlink((m_strPath + pszSuffix).c_str());
}

void CSqlitePeer::Fill(sqlite3* pDb, const CPeerData& data) {
    Exec(pDb, kCreate);
    // Without the explicit transaction every insert would commit by itself. If a row fails, the
    // transaction stays open and is rolled back when the connection closes.
    Exec(pDb, "BEGIN");
    StmtPtr pInsert = Prepare(pDb, kInsert);
    for (size_t i = 0; i < data.GetCount(); ++i) {
        BindText(pInsert.get(), 1, data.GetName(i));
        sqlite3_bind_int(pInsert.get(), 2, data.GetVersion(i));
        sqlite3_bind_blob(pInsert.get(), 3, data.GetBytes(i), static_cast<int>(data.GetSize()),
                          SQLITE_STATIC);
        if (sqlite3_step(pInsert.get()) != SQLITE_DONE) Fail(pDb, kInsert);
        // A stepped statement has to be reset before its parameters can be bound again for the
        // next row.
        sqlite3_reset(pInsert.get());
    }
    pInsert.reset();
    Exec(pDb, "COMMIT");
}

void CSqlitePeer::Copy(sqlite3* pTo, sqlite3* pFrom) {
    sqlite3_backup* pBackup = sqlite3_backup_init(pTo, "main", pFrom, "main");
    if (pBackup == nullptr) Fail(pTo, "cannot start the backup");
    // A page count of -1 copies the whole database in one step. The backup is finished before
    // either result is looked at, so that its handle is freed on failure too; the errors are
    // reported on the destination, hence pTo.
    int nStep = sqlite3_backup_step(pBackup, -1);
    int nFinish = sqlite3_backup_finish(pBackup);
    if (nStep != SQLITE_DONE || nFinish != SQLITE_OK) Fail(pTo, "the backup failed");
}

void CSqlitePeer::ReadRows(sqlite3* pDb, Rows* pRows) {
    StmtPtr pSelect = Prepare(pDb, kSelectAll);
    int nResult;
    while ((nResult = sqlite3_step(pSelect.get())) == SQLITE_ROW) {
        // The text is fetched before its length, because fetching may convert the value and the
        // length has to be that of the converted text. The pointers hold only until the next step.
        const char* pszName = reinterpret_cast<const char*>(sqlite3_column_text(pSelect.get(), 0));
        int nNameLength = sqlite3_column_bytes(pSelect.get(), 0);
        int32_t nVersion = sqlite3_column_int(pSelect.get(), 1);
        const void* pBytes = sqlite3_column_blob(pSelect.get(), 2);
        int nSize = sqlite3_column_bytes(pSelect.get(), 2);
        // Name and record are built in place in the vector, each from its own tuple of arguments.
        pRows->emplace_back(std::piecewise_construct,
                            std::forward_as_tuple(pszName, static_cast<size_t>(nNameLength)),
                            std::forward_as_tuple(nVersion, pBytes, static_cast<uint32_t>(nSize)));
    }
    // The loop ends at the last row or at an error; only SQLITE_DONE means that every row was
    // read.
    if (nResult != SQLITE_DONE) Fail(pDb, kSelectAll);
}

void CSqlitePeer::BackUp() {
    // Written anew, as the store's image is: no old pages to journal.
    RemoveFiles();
    DbPtr pFile(Connect(m_strPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, kBackupPragmas),
                &sqlite3_close_v2);
    Copy(pFile.get(), m_pDb);
    CloseDb(pFile, m_strPath);
}

void CSqlitePeer::Restore() {
    // The old database goes first, so the two are not in memory together. The prepared lookup goes
    // with it, which is why Open prepares it again after a restore. If a later step throws, m_pDb
    // stays null.
    CloseHandles();
    DbPtr pMemory(Connect(kMemory, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
                  &sqlite3_close_v2);
    DbPtr pFile(Connect(m_strPath, SQLITE_OPEN_READONLY, nullptr), &sqlite3_close_v2);
    Copy(pMemory.get(), pFile.get());
    CloseDb(pFile, m_strPath);
    m_pDb = pMemory.release();
}

void CSqlitePeer::BuildAndSave(const CPeerData& data) {
    Close();
    if (m_eMode == kMemoryBackup) {
        m_pDb = Connect(kMemory, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        Fill(m_pDb, data);
        BackUp();
        return;
    }
    // The table must not exist in this file yet, as CREATE TABLE fails on one that an earlier
    // build left; RemoveFiles has to run before a second build.
    DbPtr pDb(Connect(m_strPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, kFilePragmas),
              &sqlite3_close_v2);
    Fill(pDb.get(), data);
    CloseDb(pDb, m_strPath);
}

void CSqlitePeer::Save() {
    if (m_eMode != kMemoryBackup || m_pDb == nullptr)
        throw std::logic_error("SQLite's file database has no save apart from its build");
    BackUp();
}

void CSqlitePeer::Load() {
    if (m_eMode == kMemoryBackup) {
        Restore();
        return;
    }
    // ReadRows appends, so the rows of an earlier load have to be dropped first. Opening without
    // SQLITE_OPEN_CREATE makes a missing file an error instead of an empty database.
    Close();
    DbPtr pDb(Connect(m_strPath, SQLITE_OPEN_READWRITE, kFilePragmas), &sqlite3_close_v2);
    ReadRows(pDb.get(), &m_rows);
    CloseDb(pDb, m_strPath);
}

std::string CSqlitePeer::Compare(const CPeerData& expected) {
    // File mode checks the rows that Load kept; memory mode reads them from the live database.
    if (m_eMode == kFile) return expected.Compare(m_rows);
    Rows rows;
    ReadRows(m_pDb, &rows);
    return expected.Compare(rows);
}

void CSqlitePeer::Open() {
    if (m_eMode == kMemoryBackup) {
        Restore();
    } else {
        Close();
        m_pDb = Connect(m_strPath, SQLITE_OPEN_READWRITE, kFilePragmas);
    }
    // The object takes the statement over from the StmtPtr, and CloseHandles finalizes it.
    m_pSelect = Prepare(m_pDb, kSelect).release();
}

uint32_t CSqlitePeer::LookUp(const CPeerData& data, const std::vector<uint32_t>& order,
                             uint64_t* pnFound) {
    // The sum is unsigned and may wrap around, which is well defined.
    uint32_t nSum = 0;
    uint64_t nFound = 0;
    // One read transaction for the run, as LMDB's; without it every step would take and
    // release the database's read lock.
    Exec(m_pDb, "BEGIN");
    for (uint32_t i : order) {
        BindText(m_pSelect, 1, data.GetName(i));
        int nResult = sqlite3_step(m_pSelect);
        if (nResult == SQLITE_ROW) {
            const void* pBytes = sqlite3_column_blob(m_pSelect, 0);
            // Four bytes are loaded, so a shorter blob is neither added nor counted. A name
            // without a row gives SQLITE_DONE at once and is passed over as well.
            if (sqlite3_column_bytes(m_pSelect, 0) >= 4) {
                nSum += sorvel::LoadLittleEndian<uint32_t>(static_cast<const uint8_t*>(pBytes));
                ++nFound;
            }
        } else if (nResult != SQLITE_DONE) {
            Fail(m_pDb, kSelect);
        }
        sqlite3_reset(m_pSelect);
    }
    Exec(m_pDb, "COMMIT");
    *pnFound += nFound;
    return nSum;
}

void CSqlitePeer::ChangeOne(const CPeerData& data, size_t i) {
    if (m_eMode == kMemoryBackup) Restore();
    Exec(m_pDb, "BEGIN");
    StmtPtr pUpdate = Prepare(m_pDb, kUpdate);
    sqlite3_bind_int(pUpdate.get(), 1, data.GetVersion(i));
    sqlite3_bind_blob(pUpdate.get(), 2, data.GetBytes(i), static_cast<int>(data.GetSize()),
                      SQLITE_STATIC);
    BindText(pUpdate.get(), 3, data.GetName(i));
    if (sqlite3_step(pUpdate.get()) != SQLITE_DONE) Fail(m_pDb, kUpdate);
    // An UPDATE that matches no row still ends in SQLITE_DONE, so only the count of changed rows
    // shows a missing name.
    if (sqlite3_changes(m_pDb) != 1)
        throw std::runtime_error("SQLite: the update found no row '" + data.GetName(i) + "'");
    pUpdate.reset();
    Exec(m_pDb, "COMMIT");
    if (m_eMode == kMemoryBackup) BackUp();
}
