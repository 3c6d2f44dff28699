// CStoreFile: a store file on disk and the store that the program works on for it.
//
// A store file holds one store image and nothing else. Load() opens the file once and
// first reads its record headers with CStoreFileReader, which rejects a corrupt file in
// plain words and before the store would allocate anything for sizes the file does not
// back, and works out which records loading keeps (CKeptRecords); then it goes back to
// the first byte of the same open file and loads it into the store through Serialize.
// Records that name one stream (GetDuplicates()) load as loading always does, the last
// of them kept, unless Load() is told to refuse them, as the commands that change a
// file do. Save() writes the
// store's image into a CAtomicFile and puts it in place, so that a failure at any point
// leaves the old file as it was.
//
// The store is reached only through OVSorvel. A stream's exact bytes are given by
// loading a one-record image into the store (PutStream); a stream's bytes are read
// with ReadBytes, for as many bytes as its record in the file (or the last PutStream)
// says it has.
//
// Errors raise CToolError, one line naming the file and the fault. The loader must
// outlive the store file.
#ifndef SORVEL_TOOLS_STOREFILE_H
#define SORVEL_TOOLS_STOREFILE_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/ModuleLoader.h"
#include "host/StoreHandle.h"
#include "sorvel/RecordHeader.h"
#include "sorvel/String.h"
#include "sorvel/sorvel.h"
#include "tools/KeptRecords.h"
#include "tools/NameOrder.h"
#include "tools/TransferOutcome.h"

class CStoreFile {
public:
    // Puts a file object of its own between the store's archive and the temporary
    // file when saving (tests use it to fail part-way). Returns the file to write to.
    using CSinkFilter = std::function<std::unique_ptr<CFile>(CFile& temporary)>;

    // An empty store for the file at strPath; nothing is read yet.
    // REQUIRES: loader outlives the store file.
    CStoreFile(const CModuleLoader& loader, std::string strPath);

    const std::string& GetPath() const noexcept { return m_strPath; }
    OVSorvel& GetStore() const noexcept { return *m_store; }
    // Where progress bars go (standard error when it is a terminal), or null for none.
    void SetProgressOutput(std::ostream* pOut) noexcept { m_pProgress = pOut; }
    void SetSinkFilter(CSinkFilter filter) { m_sinkFilter = std::move(filter); }

    // What Load() does with a file in which more than one record names one stream.
    enum class EDuplicates { load, refuse };
    // Checks and loads the file into the store. With EDuplicates::refuse, a file of
    // duplicates raises before the store changes, naming the records and the one that
    // loading would keep.
    void Load(EDuplicates eDuplicates = EDuplicates::load);
    // The records of the loaded file that loading kept, in file order, then one for each
    // stream that PutStream made (its header as put, at no offset).
    const std::vector<CRecordHeader>& GetRecords() const noexcept { return m_records; }
    // The names of the loaded file that more than one record holds.
    const std::vector<CKeptRecords::CDuplicate>& GetDuplicates() const noexcept {
        return m_duplicates;
    }
    // Bytes of the loaded file.
    uint64_t GetFileLength() const noexcept { return m_nFileLength; }

    // The version of the store's stream strName, or -1 when it has none.
    int32_t GetVersion(const std::string& strName) const;
    // Puts the whole of the store's stream strName into bytes; false when it has none.
    bool ReadStream(const std::string& strName, std::vector<uint8_t>& bytes) const;
    // Makes stream strName (its bytes exactly, 0 bytes included) hold exactly the nCount
    // bytes at pb, with version nVersion.
    void PutStream(const std::string& strName, int32_t nVersion, const uint8_t* pb,
                   uint32_t nCount);

    // Merges source's streams into this store (MergeFrom) and returns, in source's file
    // order, what became of each.
    std::vector<CTransferOutcome> MergeFrom(const CStoreFile& source);
    // Copies this store's streams into dest's (CopyTo) and returns, in this file's
    // order, what became of each.
    std::vector<CTransferOutcome> CopyTo(CStoreFile& dest) const;

    // Saves the store over the file. On failure raises "FILE: not saved: REASON; the
    // file is unchanged" (or "no file was made" when there was none).
    void Save();

private:
    // Works out what a transfer from sender into receiver will do, stream by stream.
    static std::vector<CTransferOutcome> Foresee(const CStoreFile& sender,
                                                 const CStoreFile& receiver);
    // Takes the sizes of the streams that outcomes carried over from sender.
    void TakeSizes(const CStoreFile& sender, const std::vector<CTransferOutcome>& outcomes);

    std::string m_strPath;                               // the file
    CStoreHandle m_store;                                // the store, owned
    std::ostream* m_pProgress = nullptr;                 // progress bars, not owned
    CSinkFilter m_sinkFilter;                            // for tests; empty in the program
    std::vector<CRecordHeader> m_records;                // kept records, then streams put
    std::vector<CKeptRecords::CDuplicate> m_duplicates;  // names of more than one record
    std::map<CString, uint32_t, CNameOrder> m_sizes;     // each stream's size, by name
    uint64_t m_nFileLength = 0;                          // bytes of the loaded file
};

#endif  // SORVEL_TOOLS_STOREFILE_H
