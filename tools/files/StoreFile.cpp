#include "tools/files/StoreFile.h"

#include <sys/stat.h>

#include <new>
#include <utility>

#include "sorvel/AtomicFile.h"
#include "sorvel/FileException.h"
#include "sorvel/MemFile.h"
#include "sorvel/RecordWriter.h"
#include "sorvel/StoreFileError.h"
#include "sorvel/StoreFormat.h"
#include "tools/files/NullFile.h"
#include "tools/files/PieceFile.h"
#include "tools/files/ProgressFile.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"

namespace {

// A transfer loads the sending file's records in runs of about this many bytes (a
// larger record makes a run of its own).
constexpr uint64_t kRunBytes = 16 * 1024 * 1024;

// Writes into file the count of an image of nCount records, for the records to follow
// where they lie.
void WriteCount(CMemFile& file, uint64_t nCount) {
    CArchive ar(&file, CArchive::store, 4);  // a buffer of the count's bytes: all it holds
    CRecordWriter(ar).WriteCount(nCount);
    ar.Close();
}

// Writes into file the count of a one-record image and the record's header, for the
// record's nSize bytes to follow.
void WriteOneRecordHeader(CMemFile& file, const CString& strName, int32_t nVersion,
                          uint32_t nSize) {
    CArchive ar(&file, CArchive::store);
    CRecordWriter writer(ar);
    writer.WriteCount(1);
    writer.WriteHeader(strName, nVersion, nSize);
    ar.Close();
}

}  // namespace

CStoreFile::CStoreFile(const CModuleLoader& loader, std::string strPath)
    : m_loader(loader), m_strPath(std::move(strPath)), m_store(loader.CreateStore()) {}

void CStoreFile::CheckRecords(CStoreFileReader& reader, CKeptRecords& kept,
                              EDuplicates eDuplicates) {
    reader.Scan([&](const CRecordHeader& header) {
        kept.Add(header);
        return true;
    });
    kept.Finish();
    if (eDuplicates == EDuplicates::refuse && !kept.GetDuplicates().empty()) {
        const CKeptRecords::CDuplicate& duplicate = kept.GetDuplicates().front();
        std::string strKept = std::to_string(duplicate.m_records.back().m_nIndex + 1);
        throw CToolError(
            reader.GetName(),
            kept.Describe(duplicate) + "; loading would keep only record " + strKept +
                ", so no file was changed (--keep-later changes it keeping only record " + strKept +
                ")");
    }
}

void CStoreFile::Load(EDuplicates eDuplicates) {
    CStoreFileReader reader(m_strPath);
    Load(reader, eDuplicates);
}

void CStoreFile::Load(CStoreFileReader& reader, EDuplicates eDuplicates) {
    CKeptRecords kept(&reader);
    CheckRecords(reader, kept, eDuplicates);
    m_nFileLength = reader.GetPosition();
    m_duplicates = kept.GetDuplicates();

    CProgressFile progress(reader.Rewind(), m_nFileLength, m_pProgress,
                           "loading " + CTextForm::Escaped(m_strPath));
    try {
        CArchive ar(&progress, CArchive::load);
        if (m_store->Serialize(ar) != 1) {
            throw CToolError(m_strPath, "the module ran out of memory loading the file");
        }
    } catch (const CArchiveException& e) {
        // The scan has passed, so only a file changed in place under us gets here.
        throw CToolError(m_strPath, CTextForm::OneLine(e.what()));
    }
    progress.Finish();
}

int32_t CStoreFile::GetVersion(const std::string& strName) const {
    if (m_store->SelectStream(strName.c_str()) != 1) return -1;
    return m_store->GetStreamVersion();
}

void CStoreFile::PutStream(const std::string& strName, int32_t nVersion, CFile& bytes,
                           uint32_t nCount) {
    // The image: a count of 1, then the record's header, then the bytes where they lie.
    CMemFile header;
    WriteOneRecordHeader(header, CString(strName.data(), static_cast<uint32_t>(strName.size())),
                         nVersion, nCount);
    CPieceFile image;
    image.AddRun(header.GetData(), header.GetLength());
    image.AddFile(bytes, nCount);
    // The old bytes go first, so that the old stream and the new are never held at once.
    // A name that holds a 0 byte is not one the module's calls can name; loading the
    // record replaces its stream all the same.
    if (strName.find('\0') == std::string::npos && m_store->SelectStream(strName.c_str()) == 1)
        m_store->RemoveStream(strName.c_str());
    CArchive ar(&image, CArchive::load);
    if (m_store->Serialize(ar) != 1) {
        throw CToolError(m_strPath,
                         "the module ran out of memory for stream " + CTextForm::Quoted(strName));
    }
}

void CStoreFile::PutStream(const std::string& strName, int32_t nVersion, const uint8_t* pb,
                           uint32_t nCount) {
    CPieceFile bytes;
    bytes.AddRun(pb, nCount);
    PutStream(strName, nVersion, bytes, nCount);
}

CTransferOutcome CStoreFile::Foresee(const std::string& strName, int32_t nSenderVersion) const {
    CTransferOutcome outcome;
    outcome.m_strName = strName;
    outcome.m_nSenderVersion = nSenderVersion;
    // A version may itself be -1, so presence is asked for apart.
    outcome.m_bNew = m_store->SelectStream(strName.c_str()) != 1;
    outcome.m_nReceiverVersion =
        outcome.m_bNew ? sorvel::format::kNewStreamVersion : m_store->GetStreamVersion();
    outcome.m_bCarried = outcome.m_nSenderVersion >= outcome.m_nReceiverVersion;
    return outcome;
}

void CStoreFile::MergeStore(const CStoreFile& sender,
                            const std::vector<std::pair<std::string, int32_t>>& streams,
                            const COutcomeSink& fnOutcome) {
    std::vector<CTransferOutcome> outcomes;
    outcomes.reserve(streams.size());
    for (const auto& stream : streams) outcomes.push_back(Foresee(stream.first, stream.second));
    m_store->MergeFrom(sender.m_store.Get());
    for (const CTransferOutcome& outcome : outcomes) fnOutcome(outcome);
}

void CStoreFile::LoadImage(OVSorvel& store, CFile& image, const std::string& strSource) {
    try {
        CArchive ar(&image, CArchive::load);
        if (store.Serialize(ar) != 1)
            throw CToolError(strSource, "the module ran out of memory loading the file");
    } catch (const CArchiveException& e) {
        // The scan has passed, so only a file changed in place under us gets here.
        throw CToolError(strSource, CTextForm::OneLine(e.what()));
    }
}

void CStoreFile::Carry(OVSorvel& sender, ETransfer eTransfer) {
    if (eTransfer == ETransfer::merge)
        m_store->MergeFrom(&sender);
    else
        sender.CopyTo(m_store.Get());
}

void CStoreFile::TransferRun(CStoreFileReader& source, const std::vector<CRecordHeader>& run,
                             uint64_t nStart, uint64_t nEnd, ETransfer eTransfer,
                             const COutcomeSink& fnOutcome) {
    if (run.size() == 1) {
        TransferRecord(source, run.front(), eTransfer, fnOutcome);
        return;
    }
    // The run's records are loaded as they lie, after a count of their own.
    CMemFile count;
    WriteCount(count, run.size());
    CPieceFile image;
    image.AddRun(count.GetData(), count.GetLength());
    image.AddRange(source.GetDescriptor(), nStart, nEnd - nStart, source.GetName());
    CStoreHandle sender = m_loader.CreateStore();
    LoadImage(*sender, image, source.GetName());

    // What each stream will become is told from both stores' versions before the
    // transfer; the run's records are one a stream.
    std::vector<CTransferOutcome> outcomes;
    outcomes.reserve(run.size());
    for (const CRecordHeader& header : run) {
        outcomes.push_back(
            Foresee(std::string(header.m_strName.GetString(), header.m_strName.GetLength()),
                    header.m_nVersion));
    }
    Carry(*sender, eTransfer);
    for (const CTransferOutcome& outcome : outcomes) fnOutcome(outcome);
}

void CStoreFile::TransferRecord(CStoreFileReader& source, const CRecordHeader& header,
                                ETransfer eTransfer, const COutcomeSink& fnOutcome) {
    const CTransferOutcome outcome = Foresee(
        std::string(header.m_strName.GetString(), header.m_strName.GetLength()), header.m_nVersion);
    // The transfer names a stream it makes by the sender's name up to its first 0 byte.
    const std::string strMade(header.m_strName.GetString());
    if (outcome.m_bNew && outcome.m_bCarried) {
        // The transfer would make the stream where the directory puts a new name and give
        // it the sender's version and a copy of its bytes; loading the record straight
        // from the source makes it there too, with the bytes themselves. The version is
        // set again through the slot, since loading clears the modified flag that the
        // transfer sets.
        CMemFile made;
        WriteOneRecordHeader(made, CString(strMade.c_str()), header.m_nVersion, header.m_nSize);
        CPieceFile image;
        image.AddRun(made.GetData(), made.GetLength());
        image.AddRange(source.GetDescriptor(), header.m_nDataOffset, header.m_nSize,
                       source.GetName());
        LoadImage(*m_store, image, source.GetName());
        m_store->SelectStream(strMade.c_str());
        m_store->SetStreamVersion(header.m_nVersion);
    } else {
        // A stream that the destination holds is carried in its place in the directory,
        // which loading would not keep. A first transfer of an empty stream of the
        // sender's version does to it all that the real one would but for the bytes, and
        // gives up its old bytes, so that the old, the sender's and the new bytes are
        // never held at once; a stream that is not carried it leaves as the transfer
        // does, and a new one it makes as the transfer makes it.
        CMemFile empty;
        WriteOneRecordHeader(empty, CString(strMade.c_str()), header.m_nVersion, 0);
        CStoreHandle sender = m_loader.CreateStore();
        CPieceFile emptyImage;
        emptyImage.AddRun(empty.GetData(), empty.GetLength());
        LoadImage(*sender, emptyImage, source.GetName());
        Carry(*sender, eTransfer);
        if (outcome.m_bCarried && header.m_nSize != 0) {
            CMemFile count;
            WriteCount(count, 1);
            CPieceFile image;
            image.AddRun(count.GetData(), count.GetLength());
            image.AddRange(source.GetDescriptor(), header.m_nOffset,
                           header.m_nDataOffset + header.m_nSize - header.m_nOffset,
                           source.GetName());
            LoadImage(*sender, image, source.GetName());
            Carry(*sender, eTransfer);
        }
    }
    fnOutcome(outcome);
}

void CStoreFile::TransferFrom(CStoreFileReader& source, ETransfer eTransfer,
                              EDuplicates eDuplicates, const COutcomeSink& fnOutcome) {
    CKeptRecords kept(&source);
    CheckRecords(source, kept, eDuplicates);
    uint64_t nLength = source.GetPosition();

    // A second pass over the headers gathers runs of kept records that lie one after
    // the other; the bytes of each run are read where they lie.
    CProgressFile progress(source.Rewind(), nLength, m_pProgress,
                           (eTransfer == ETransfer::merge ? "merging " : "copying ") +
                               CTextForm::Escaped(source.GetName()));
    CStoreFileReader pass(progress, source.GetName());
    std::vector<CRecordHeader> run;
    uint64_t nStart = 0, nEnd = 0;
    auto Flush = [&]() {
        if (run.empty()) return;
        TransferRun(source, run, nStart, nEnd, eTransfer, fnOutcome);
        run.clear();
    };
    pass.Scan([&](const CRecordHeader& header) {
        if (!kept.IsKept(header)) {
            Flush();
            return true;
        }
        uint64_t nRecordEnd = header.m_nDataOffset + header.m_nSize;
        if (!run.empty() && nRecordEnd - nStart > kRunBytes) Flush();
        if (run.empty()) nStart = header.m_nOffset;
        run.push_back(header);
        nEnd = nRecordEnd;
        return true;
    });
    Flush();
    progress.Finish();
}

void CStoreFile::Save() {
    struct stat st;
    bool bExisted = ::stat(m_strPath.c_str(), &st) == 0;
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
            ar.Close();
            nTotal = measure.GetLength();
        }
        std::unique_ptr<CFile> pFiltered;
        if (m_sinkFilter) pFiltered = m_sinkFilter(pTemp->GetFile());
        CFile& sink = pFiltered ? *pFiltered : pTemp->GetFile();
        CProgressFile progress(sink, nTotal, m_pProgress,
                               "saving " + CTextForm::Escaped(m_strPath));
        {
            CArchive ar(&progress, CArchive::store);
            m_store->Serialize(ar);
            ar.Close();
        }
        progress.Finish();
        pTemp->Commit();
    } catch (const std::exception& e) {
        std::string strReason = e.what();
        if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) strReason = "out of memory";
        if (auto pFault = dynamic_cast<const CFileException*>(&e)) {
            strReason = CTextForm::FileFault(*pFault);
        }
        if (auto pRefused = dynamic_cast<const CStoreFileError*>(&e)) {
            strReason = CTextForm::OneLine(pRefused->GetFault());
        }
        if (pTemp && pTemp->IsInPlace()) {
            throw CToolError(
                m_strPath, "saved, but " + strReason + "; the new content may not be on disk yet");
        }
        throw CToolError(m_strPath,
                         "not saved: " + strReason +
                             (bExisted ? "; the file is unchanged" : "; no file was made"));
    }
}
