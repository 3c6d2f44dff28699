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
// rule, leaving this store exactly as the module's transfer (MergeFrom, CopyTo) of each
// run of the file's records would: the same streams, bytes and versions, the same shape
// of the directory (and so the same order of records when it is saved), and the same
// modified flag. Small records go a run at a time, loaded into a store of their own and
// transferred. A record that makes a run of its own, as a large one does, goes alone:
// into a stream that this store lacks it is loaded straight from the file, and over one
// that this store holds it is carried in two transfers, the first of which gives up the
// old bytes.
//
// Memory: the store, and while a file is checked a few numbers per record (never the
// names of all records at once). A transfer adds at most a run of about 16 MiB of
// small records, or, for a large record over a stream that this store holds, one more
// copy of that record's bytes; a large record new to this store costs nothing besides
// its stream. Errors raise CToolError, one line naming the file and the fault. The
// loader must outlive the store file.
#ifndef SORVEL_TOOLS_FILES_STOREFILE_H
#define SORVEL_TOOLS_FILES_STOREFILE_H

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
#include "tools/analysis/KeptRecords.h"
#include "tools/analysis/StoreFileReader.h"
#include "tools/files/TransferOutcome.h"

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
    // Loads the store image that image reads into store; faults name strSource.
    static void LoadImage(OVSorvel& store, CFile& image, const std::string& strSource);
    // Transfers the streams of sender into this store as eTransfer says.
    void Carry(OVSorvel& sender, ETransfer eTransfer);
    // Carries the records of one run of source (headers, the bytes from nStart to nEnd
    // of its file) into this store.
    void TransferRun(CStoreFileReader& source, const std::vector<CRecordHeader>& run,
                     uint64_t nStart, uint64_t nEnd, ETransfer eTransfer,
                     const COutcomeSink& fnOutcome);
    // Carries the one record of source that header tells of into this store, without a
    // copy of its bytes beside its stream when this store lacks that stream.
    void TransferRecord(CStoreFileReader& source, const CRecordHeader& header, ETransfer eTransfer,
                        const COutcomeSink& fnOutcome);

    const CModuleLoader& m_loader;                       // makes the stores, not owned
    std::string m_strPath;                               // the file
    CStoreHandle m_store;                                // the store, owned
    std::ostream* m_pProgress = nullptr;                 // progress bars, not owned
    CSinkFilter m_sinkFilter;                            // for tests; empty in the program
    std::vector<CKeptRecords::CDuplicate> m_duplicates;  // records that name one stream
    uint64_t m_nFileLength = 0;                          // bytes of the loaded file
};

#endif  // SORVEL_TOOLS_FILES_STOREFILE_H
