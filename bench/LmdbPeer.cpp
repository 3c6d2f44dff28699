/*
 * Wraps LMDB's C calls so that unexpected results become exceptions and open transactions and
 * cursors are released on the way out. OpenEnv() sets m_pEnv and m_dbi for the work that follows:
 * BuildAndSave() and Load() open and close the environment themselves, while LookUp() and
 * ChangeOne() use the one that Open() left open. Put() writes the value layout, version first,
 * that Load() and LookUp() read back. Transactions must end before CloseEnv() runs, since LMDB
 * does not allow an environment to be closed under a live one.
 */
#include "bench/LmdbPeer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "sorvel/ByteOrder.h"

namespace {

// A transaction that is aborted unless it was committed.
using TxnPtr = std::unique_ptr<MDB_txn, void (*)(MDB_txn*)>;
using CursorPtr = std::unique_ptr<MDB_cursor, void (*)(MDB_cursor*)>;

[[noreturn]] void Fail(int nResult, const std::string& strWhat) {
    throw std::runtime_error("LMDB: " + strWhat + ": " + mdb_strerror(nResult));
}

void Check(int nResult, const char* pszWhat) {
    if (nResult != MDB_SUCCESS) Fail(nResult, pszWhat);
}

TxnPtr Begin(MDB_env* pEnv, unsigned int nFlags) {
    MDB_txn* pTxn = nullptr;
    Check(mdb_txn_begin(pEnv, nullptr, nFlags, &pTxn), "cannot begin a transaction");
    return TxnPtr(pTxn, &mdb_txn_abort);
}

// release() gives up ownership before the call, so a failed commit that throws does not abort the
// freed transaction a second time.
void Commit(TxnPtr& pTxn) {
    // A commit frees the transaction, whether it succeeds or not.
    Check(mdb_txn_commit(pTxn.release()), "cannot commit");
}

// The key borrows strName's bytes, so the string must outlive the key's use. The const_cast only
// satisfies MDB_val's type; puts and gets do not write through the key.
MDB_val KeyOf(const std::string& strName) {
    MDB_val key;
    key.mv_size = strName.size();
    key.mv_data = const_cast<char*>(strName.data());
    return key;
}

}  // namespace

void CLmdbPeer::OpenEnv() {
    CloseEnv();
    if (mkdir(m_strFolder.c_str(), 0777) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot make " + m_strFolder + ": " + std::strerror(errno));
    Check(mdb_env_create(&m_pEnv), "cannot create an environment");
    // LMDB takes the map size between creating the environment and opening it.
    Check(mdb_env_set_mapsize(m_pEnv, kMapSize), "cannot set the map size");
    Check(mdb_env_open(m_pEnv, m_strFolder.c_str(), 0, 0666),
          ("cannot open " + m_strFolder).c_str());
    // The unnamed database needs no write transaction to be opened.
    TxnPtr pTxn = Begin(m_pEnv, MDB_RDONLY);
    Check(mdb_dbi_open(pTxn.get(), nullptr, 0, &m_dbi), "cannot open the database");
    // Committing, even read-only, keeps m_dbi usable in later transactions; an abort would close
    // the handle.
    Commit(pTxn);
}

void CLmdbPeer::CloseEnv() noexcept {
    // A failed open leaves an environment to close too.
    if (m_pEnv != nullptr) mdb_env_close(m_pEnv);
    m_pEnv = nullptr;
}

void CLmdbPeer::Close() {
    CloseEnv();
    // Swapping with an empty vector frees the capacity too, which clear() would keep.
    std::vector<std::pair<std::string, CPeerRecord>>().swap(m_records);
}

void CLmdbPeer::RemoveFiles() {
    CloseEnv();
    for (const char* pszFile : {"/data.mdb", "/lock.mdb"}) unlink((m_strFolder + pszFile).c_str());
}

void CLmdbPeer::Put(MDB_txn* pTxn, const CPeerData& data, size_t i) {
    MDB_val key = KeyOf(data.GetName(i));
    MDB_val value;
    // Four bytes of version precede the data: a 16-byte stream makes a 20-byte value, its data
    // starting at offset 4.
    value.mv_size = 4 + static_cast<size_t>(data.GetSize());
    value.mv_data = nullptr;
    // MDB_RESERVE points value.mv_data at room inside the database, which must be filled before
    // the transaction's next update or its end. An existing key is replaced, which is how
    // ChangeOne() overwrites a stream.
    Check(mdb_put(pTxn, m_dbi, &key, &value, MDB_RESERVE), "cannot put a record");
    uint8_t* pValue = static_cast<uint8_t*>(value.mv_data);
    sorvel::StoreLittleEndian(pValue, static_cast<uint32_t>(data.GetVersion(i)));
    std::memcpy(pValue + 4, data.GetBytes(i), data.GetSize());
}

void CLmdbPeer::BuildAndSave(const CPeerData& data) {
    Close();
    OpenEnv();
    TxnPtr pTxn = Begin(m_pEnv, 0);
    for (size_t i = 0; i < data.GetCount(); ++i) Put(pTxn.get(), data, i);
    Commit(pTxn);
    CloseEnv();
}

void CLmdbPeer::Save() {
    throw std::logic_error("LMDB has no save apart from its commits");
}

void CLmdbPeer::Load() {
    Close();
    OpenEnv();
    TxnPtr pTxn = Begin(m_pEnv, MDB_RDONLY);
    MDB_stat stat;
    Check(mdb_stat(pTxn.get(), m_dbi, &stat), "cannot count the records");
    m_records.reserve(stat.ms_entries);
    MDB_cursor* pRaw = nullptr;
    Check(mdb_cursor_open(pTxn.get(), m_dbi, &pRaw), "cannot open a cursor");
    CursorPtr pCursor(pRaw, &mdb_cursor_close);
    MDB_val key;
    MDB_val value;
    int nResult;
    for (nResult = mdb_cursor_get(pCursor.get(), &key, &value, MDB_FIRST); nResult == MDB_SUCCESS;
         nResult = mdb_cursor_get(pCursor.get(), &key, &value, MDB_NEXT)) {
        // Keeps mv_size - 4 below from wrapping around; a value of exactly 4 bytes is a stream
        // without data.
        if (value.mv_size < 4) throw std::runtime_error("LMDB: a record without a version");
        const uint8_t* pValue = static_cast<const uint8_t*>(value.mv_data);
        m_records.emplace_back(
            std::piecewise_construct,
            std::forward_as_tuple(static_cast<const char*>(key.mv_data), key.mv_size),
            std::forward_as_tuple(static_cast<int32_t>(sorvel::LoadLittleEndian<uint32_t>(pValue)),
                                  pValue + 4, static_cast<uint32_t>(value.mv_size - 4)));
    }
    // The loop ends with MDB_NOTFOUND after the last record, or at once in an empty database;
    // other results are real failures.
    if (nResult != MDB_NOTFOUND) Fail(nResult, "cannot read the records");
    // The cursor goes before its transaction, and both before the environment; left to the end of
    // the scope, they would be released after CloseEnv().
    pCursor.reset();
    pTxn.reset();
    CloseEnv();
}

std::string CLmdbPeer::Compare(const CPeerData& expected) {
    return expected.Compare(m_records);
}

void CLmdbPeer::Open() {
    Close();
    OpenEnv();
}

// Needs Open() first. The sum wraps modulo 2^32, and the count is added to *pnFound, so a caller
// can total several calls.
uint32_t CLmdbPeer::LookUp(const CPeerData& data, const std::vector<uint32_t>& order,
                           uint64_t* pnFound) {
    TxnPtr pTxn = Begin(m_pEnv, MDB_RDONLY);
    uint32_t nSum = 0;
    uint64_t nFound = 0;
    for (uint32_t i : order) {
        MDB_val key = KeyOf(data.GetName(i));
        MDB_val value;
        int nResult = mdb_get(pTxn.get(), m_dbi, &key, &value);
        if (nResult == MDB_NOTFOUND) continue;
        Check(nResult, "cannot look a record up");
        // The first value lies in bytes 4 to 7, so a shorter record is skipped and not counted as
        // found.
        if (value.mv_size < 8) continue;
        nSum += sorvel::LoadLittleEndian<uint32_t>(static_cast<const uint8_t*>(value.mv_data) + 4);
        ++nFound;
    }
    *pnFound += nFound;
    return nSum;
}

void CLmdbPeer::ChangeOne(const CPeerData& data, size_t i) {
    TxnPtr pTxn = Begin(m_pEnv, 0);
    Put(pTxn.get(), data, i);
    Commit(pTxn);
}
