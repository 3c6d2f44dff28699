/*
 * Holds the in-memory store for one file and moves streams between the file, the caller and other
 * stores. Load scans the file, then feeds it to the store; Save sends the store's image through a
 * temporary file. Single streams are queried by selecting them first and then asking the store
 * about the selection. The store's streams are mirrored in m_sizes, from which ReadStream sizes
 * its buffer, so whatever changes a stream's length has to update that map too: Load, PutStream
 * and TakeSizes do.
 */
#include "tools/StoreFile.h"

#include <sys/stat.h>

#include <new>
#include <utility>

#include "host/SpanFile.h"
#include "sorvel/FileException.h"
#include "sorvel/StoreFormat.h"
#include "tools/AtomicFile.h"
#include "tools/NullFile.h"
#include "tools/ProgressFile.h"
#include "tools/StoreFileReader.h"
#include "tools/TextForm.h"
#include "tools/ToolError.h"

CStoreFile::CStoreFile(const CModuleLoader& loader, std::string strPath)
    : m_strPath(std::move(strPath)), m_store(loader.CreateStore()) {}

// Works in two passes over one open file. The scan and the refusal of duplicates come before any
// member changes, so a file rejected there leaves this object as it was.
void CStoreFile::Load(EDuplicates eDuplicates) {
    CStoreFileReader reader(m_strPath);
    // Headers are collected until the scan ends, because a later record of the same name decides
    // whether an earlier one is kept.
    std::vector<CRecordHeader> records;
    CKeptRecords kept;
    reader.Scan([&](const CRecordHeader& header) {
        kept.Add(header);
        records.push_back(header);
        return true;
    });
    if (eDuplicates == EDuplicates::refuse && !kept.GetDuplicates().empty()) {
        const CKeptRecords::CDuplicate& duplicate = kept.GetDuplicates().front();
        throw CToolError(CTextForm::Escaped(m_strPath) + ": " + CKeptRecords::Describe(duplicate) +
                         "; loading would keep only record " +
                         std::to_string(duplicate.m_records.back().m_nIndex + 1) +
                         ", so no file was changed");
    }
    m_nFileLength = reader.GetPosition();
    // Unlike m_sizes, this list is replaced and describes the kept records in file order: for
    // records a, b, a it holds the second and the third.
    m_records.clear();
    for (CRecordHeader& header : records) {
        if (kept.IsKept(header)) m_records.push_back(std::move(header));
    }
    m_duplicates = kept.GetDuplicates();
    // Loading replaces only the streams that the file names; the others stay.
    kept.ForEachKept(
        [this](const CRecordHeader& header) { m_sizes[header.m_strName] = header.m_nSize; });

    // The scan has measured the file, so the bar gets its total from that and covers the second
    // pass alone.
    CProgressFile progress(reader.Rewind(), m_nFileLength, m_pProgress,
                           "loading " + CTextForm::Escaped(m_strPath));
    try {
        CArchive ar(&progress, CArchive::load);
        // A result other than 1 is reported as lack of memory; damaged data arrives as an
        // exception instead.
        if (m_store->Serialize(ar) != 1) {
            throw CToolError(CTextForm::Escaped(m_strPath) +
                             ": the module ran out of memory loading the file");
        }
    } catch (const CArchiveException& e) {
        // The scan has passed, so only a file changed in place under us gets here.
        throw CToolError(CTextForm::Escaped(m_strPath) + ": " + CTextForm::OneLine(e.what()));
    }
    progress.Finish();
}

int32_t CStoreFile::GetVersion(const std::string& strName) const {
    // The version call names no stream and answers for the selected one, so the selection has to
    // succeed first.
    if (m_store->SelectStream(strName.c_str()) != 1) return -1;
    return m_store->GetStreamVersion();
}

bool CStoreFile::ReadStream(const std::string& strName, std::vector<uint8_t>& bytes) const {
    if (m_store->SelectStream(strName.c_str()) != 1) return false;
    // The length comes from m_sizes, not from the store; a stream without an entry there yields an
    // empty vector.
    auto it = m_sizes.find(CString(strName.c_str()));
    bytes.assign(it != m_sizes.end() ? it->second : 0, 0);
    // An empty vector may have a null data pointer, so no read is made for it.
    if (!bytes.empty()) m_store->ReadBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return true;
}

// Sets one stream by loading a made-up image of a single record, the same way a file is loaded.
// For the name ab, version 3 and 5 bytes, the header is 4 bytes of count, 3 of name, 4 of version
// and 4 of size, 15 in all, followed by the 5 bytes at pb.
void CStoreFile::PutStream(const std::string& strName, int32_t nVersion, const uint8_t* pb,
                           uint32_t nCount) {
    // The image: a count of 1, then the record's header, then the bytes where they lie.
    const CString strExact(strName.data(), static_cast<uint32_t>(strName.size()));
    CMemFile header;
    {
        CArchive ar(&header, CArchive::store);
        ar << int32_t{1};
        ar << strExact;
        ar << nVersion;
        ar << static_cast<int32_t>(nCount);
        // Closed before the header is used, so that what the archive still buffers is in memory
        // when GetData and GetLength are called.
        ar.Close();
    }
    // Presents the two pieces as one continuous file. The header and the bytes at pb have to stay
    // in place until Serialize returns.
    CSpanFile image;
    image.AddRun(header.GetData(), header.GetLength());
    image.AddRun(pb, nCount);
    CArchive ar(&image, CArchive::load);
    if (m_store->Serialize(ar) != 1) {
        throw CToolError(CTextForm::Escaped(m_strPath) +
                         ": the module ran out of memory for stream " + strName);
    }
    // A new stream takes part in a later transfer from this store, as a record of the file.
    if (m_sizes.find(strExact) == m_sizes.end()) {
        CRecordHeader record;
        record.m_nIndex = static_cast<uint32_t>(m_records.size());
        record.m_strName = strExact;
        record.m_nVersion = nVersion;
        record.m_nSize = nCount;
        m_records.push_back(std::move(record));
    }
    // Set after the load has succeeded, so a failure above leaves the recorded size alone.
    m_sizes[strExact] = nCount;
}

// Predicts what a transfer will do with each stream. It has to run before the transfer, which
// changes the receiver's versions that are compared here.
std::vector<CTransferOutcome> CStoreFile::Foresee(const CStoreFile& sender,
                                                  const CStoreFile& receiver) {
    // The sender's kept records are one a stream, in its file's order.
    std::vector<CTransferOutcome> outcomes;
    for (const CRecordHeader& header : sender.m_records) {
        std::string strName(header.m_strName.GetString(), header.m_strName.GetLength());
        CTransferOutcome outcome;
        outcome.m_strName = strName;
        // Asked of the store, because PutStream leaves the version in m_records as it was when the
        // stream already has a size on record.
        outcome.m_nSenderVersion = sender.GetVersion(strName);
        // A version may itself be -1, so presence is asked for apart.
        outcome.m_bNew = receiver.m_store->SelectStream(strName.c_str()) != 1;
        // A stream that the receiver lacks is compared as if it were there at kNewStreamVersion,
        // so being new does not by itself mean being carried.
        outcome.m_nReceiverVersion = outcome.m_bNew ? sorvel::format::kNewStreamVersion
                                                    : receiver.m_store->GetStreamVersion();
        // Equal versions are carried: 3 against 3 goes over, 3 against 4 does not.
        outcome.m_bCarried = outcome.m_nSenderVersion >= outcome.m_nReceiverVersion;
        outcomes.push_back(outcome);
    }
    return outcomes;
}

// Brings m_sizes in line with a finished transfer. A carried stream takes the sender's size, a new
// one that was not carried is entered at kNewStreamCapacity, and an existing one that was not
// carried keeps its size.
void CStoreFile::TakeSizes(const CStoreFile& sender,
                           const std::vector<CTransferOutcome>& outcomes) {
    for (const CTransferOutcome& outcome : outcomes) {
        CString strName(outcome.m_strName.c_str());
        auto it = sender.m_sizes.find(strName);
        if (outcome.m_bCarried && it != sender.m_sizes.end()) {
            m_sizes[strName] = it->second;
        } else if (outcome.m_bNew) {
            m_sizes[strName] = sorvel::format::kNewStreamCapacity;
        }
    }
}

std::vector<CTransferOutcome> CStoreFile::MergeFrom(const CStoreFile& source) {
    // The order matters: the outcomes are worked out on the old state, then the store merges, then
    // the sizes follow.
    std::vector<CTransferOutcome> outcomes = Foresee(source, *this);
    m_store->MergeFrom(source.m_store.Get());
    TakeSizes(source, outcomes);
    return outcomes;
}

// The same steps as MergeFrom seen from the sender: dest is the receiver, so its sizes are the
// ones updated.
std::vector<CTransferOutcome> CStoreFile::CopyTo(CStoreFile& dest) const {
    std::vector<CTransferOutcome> outcomes = Foresee(*this, dest);
    m_store->CopyTo(dest.m_store.Get());
    dest.TakeSizes(*this, outcomes);
    return outcomes;
}

// The image runs from the archive through the progress file and the optional filter into the
// temporary file. Commit comes last, so a failure before it leaves the target untouched.
void CStoreFile::Save() {
    struct stat st;
    // Asked before anything is written, so that a failure message can tell an unchanged file from
    // one that never existed.
    bool bExisted = ::stat(m_strPath.c_str(), &st) == 0;
    // Declared outside the try block because the handler needs it to find out whether the new file
    // is already in place.
    std::unique_ptr<CAtomicFile> pTemp;
    try {
        pTemp = std::make_unique<CAtomicFile>(m_strPath);
        uint64_t nTotal = 0;
        if (m_pProgress != nullptr) {
            // The bar needs the image's size, which only a save can tell; a save into
            // nothing costs no copy of the stream bytes.
            CNullFile measure;
            CArchive ar(&measure, CArchive::store);
            m_store->Serialize(ar);
            // Closed before the length is taken, so that buffered bytes are counted too.
            ar.Close();
            nTotal = measure.GetLength();
        }
        // Declared before the progress file, which refers to it, so that it is destroyed after it.
        std::unique_ptr<CFile> pFiltered;
        if (m_sinkFilter) pFiltered = m_sinkFilter(pTemp->GetFile());
        CFile& sink = pFiltered ? *pFiltered : pTemp->GetFile();
        CProgressFile progress(sink, nTotal, m_pProgress,
                               "saving " + CTextForm::Escaped(m_strPath));
        {
            CArchive ar(&progress, CArchive::store);
            m_store->Serialize(ar);
            // Closing hands over the last buffered bytes; it has to happen before Commit, and
            // inside the try block so that a failed write is reported.
            ar.Close();
        }
        progress.Finish();
        pTemp->Commit();
    } catch (const std::exception& e) {
        std::string strReason = e.what();
        // Replaces the library's own text for a failed allocation, which would mean little to a
        // user.
        if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) strReason = "out of memory";
        if (auto pFault = dynamic_cast<const CFileException*>(&e)) {
            strReason = CTextForm::FileFault(*pFault);
        }
        // Commit can fail after the new file has taken the name. Saying that the old file is
        // unchanged would then be false, so this case has its own message.
        if (pTemp && pTemp->IsInPlace()) {
            throw CToolError(CTextForm::Escaped(m_strPath) + ": saved, but " + strReason +
                             "; the new content may not be on disk yet");
        }
        throw CToolError(CTextForm::Escaped(m_strPath) + ": not saved: " + strReason +
                         (bExisted ? "; the file is unchanged" : "; no file was made"));
    }
}
