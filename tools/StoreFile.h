// CStoreFile: a store file on disk and the store that the program works on for it.
//
// A store file holds one store image and nothing else. Load() reads the file through
// one open file (a CStoreFileReader, over the command's locked file): first its record
// headers, which rejects a corrupt file in plain words and before the store would
// allocate anything for sizes the file does not back, and works out which records
// loading keeps (CKeptRecords); then it goes back to the first byte of the same open
// file and loads it into the store through Serialize. Records that name one stream
// (GetDuplicates()) load as loading always does, the last of them kept, unless Load()
// is told to refuse them, as the commands that change a file do unless told otherwise.
// Save() writes the store's image into a CAtomicFile and puts it in place, so that a
// failure at any point leaves the old file as it was.
//
// The store is reached only through OVSorvel. A stream's exact bytes are given by
// loading a one-record image into the store (PutStream), read straight from where they
// lie. TransferFrom() carries the streams of another store file in under the version
// rule a run of records at a time: the runs are loaded into a store of their own one
// after the other and merged in, so that the other file's streams are never all held
// at once beside this store's.
//
// Memory: the store, and while a file is checked a few numbers per record (never the
// names of all records at once). Errors raise CToolError, one line naming the file and
// the fault. The loader must outlive the store file.
#ifndef SORVEL_TOOLS_STOREFILE_H
#define SORVEL_TOOLS_STOREFILE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/ModuleLoader.h"
#include "host/StoreHandle.h"
#include "sorvel/File.h"
#include "sorvel/RecordHeader.h"
#include "sorvel/sorvel.h"
#include "tools/KeptRecords.h"
#include "tools/StoreFileReader.h"
#include "tools/TransferOutcome.h"

class CStoreFile {
public:
    // Puts a file object of its own between the store's archive and the temporary
    // file when saving (tests use it to fail part-way). Returns the file to write to.
    using CSinkFilter = std::function<std::unique_ptr<CFile>(CFile& temporary)>;
    // Receives what a transfer did with each stream, in the sending file's order.
    using COutcomeSink = std::function<void(const CTransferOutcome& outcome)>;

    // An empty store for the file at strPath; nothing is read yet.
    // REQUIRES: loader outlives the store file.
    CStoreFile(const CModuleLoader& loader, std::string strPath);

    const std::string& GetPath() const noexcept { return m_strPath; }
    OVSorvel& GetStore() const noexcept { return *m_store; }
    // Where progress bars go (standard error when it is a terminal), or null for none.
    void SetProgressOutput(std::ostream* pOut) noexcept { m_pProgress = pOut; }
    void SetSinkFilter(CSinkFilter filter) { m_sinkFilter = std::move(filter); }

    // What loading does with a file in which more than one record names one stream.
    enum class EDuplicates { load, refuse };
    // Checks and loads the file that reader reads into the store. With
    // EDuplicates::refuse, a file of duplicates raises before the store changes,
    // naming the records and the one that loading would keep.
    // REQUIRES: reader reads this store file and can go back to its start.
    void Load(CStoreFileReader& reader, EDuplicates eDuplicates = EDuplicates::load);
    // The same, opening the file itself.
    void Load(EDuplicates eDuplicates = EDuplicates::load);
    // The names of the loaded file that more than one record holds.
    const std::vector<CKeptRecords::CDuplicate>& GetDuplicates() const noexcept {
        return m_duplicates;
    }
    // Bytes of the loaded file.
    uint64_t GetFileLength() const noexcept { return m_nFileLength; }

    // The version of the store's stream strName, or -1 when it has none.
    int32_t GetVersion(const std::string& strName) const;
    // Makes stream strName (its bytes exactly, 0 bytes included) hold exactly the next nCount bytes
    // of bytes, with version nVersion. The stream's old bytes are given up first; on failure the
    // store has no such stream and must not be saved.
    void PutStream(const std::string& strName, int32_t nVersion, CFile& bytes, uint32_t nCount);
    void PutStream(const std::string& strName, int32_t nVersion, const uint8_t* pb,
                   uint32_t nCount);

    // How a transfer carries streams: this store's MergeFrom, or the sender's CopyTo.
    enum class ETransfer { merge, copy };
    // Checks the store file that source reads and carries its streams (those that
    // loading keeps; with EDuplicates::refuse, a file of duplicates raises before this
    // store changes) into this store under the version rule, telling fnOutcome what
    // became of each, in source's file order, as the streams are carried.
    // REQUIRES: source reads a regular file.
    void TransferFrom(CStoreFileReader& source, ETransfer eTransfer, EDuplicates eDuplicates,
                      const COutcomeSink& fnOutcome);
    // Merges the streams that sender holds (a store made in memory by PutStream, not
    // from a file) into this store under the same version rule, telling fnOutcome what
    // became of each. streams lists them, each with the version it was put at, in the
    // order they are told.
    void MergeStore(const CStoreFile& sender,
                    const std::vector<std::pair<std::string, int32_t>>& streams,
                    const COutcomeSink& fnOutcome);

    // Saves the store over the file. On failure raises "FILE: not saved: REASON; the
    // file is unchanged" (or "no file was made" when there was none).
    void Save();

private:
    // What the version rule makes of a stream strName of version nSenderVersion carried
    // into this store, asked before the transfer.
    CTransferOutcome Foresee(const std::string& strName, int32_t nSenderVersion) const;
    // Scans the file that reader reads into kept, and raises for duplicates when told.
    static void CheckRecords(CStoreFileReader& reader, CKeptRecords& kept, EDuplicates eDuplicates);
    // Carries the records of one run of source (headers, the bytes from nStart to nEnd
    // of its file) into this store.
    void TransferRun(CStoreFileReader& source, const std::vector<CRecordHeader>& run,
                     uint64_t nStart, uint64_t nEnd, ETransfer eTransfer,
                     const COutcomeSink& fnOutcome);

    const CModuleLoader& m_loader;                       // makes the stores, not owned
    std::string m_strPath;                               // the file
    CStoreHandle m_store;                                // the store, owned
    std::ostream* m_pProgress = nullptr;                 // progress bars, not owned
    CSinkFilter m_sinkFilter;                            // for tests; empty in the program
    std::vector<CKeptRecords::CDuplicate> m_duplicates;  // records that name one stream
    uint64_t m_nFileLength = 0;                          // bytes of the loaded file
};

#endif  // SORVEL_TOOLS_STOREFILE_H
