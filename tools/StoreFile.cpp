#include "tools/StoreFile.h"

#include <sys/stat.h>

#include <new>
#include <utility>

#include "tools/AtomicFile.h"
#include "tools/NullFile.h"
#include "tools/ProgressFile.h"
#include "tools/RecordScanner.h"
#include "tools/SpanFile.h"
#include "tools/ToolError.h"

namespace {

// What CreateStream makes for a name the store lacks.
constexpr int32_t kNewStreamVersion = 1;
constexpr uint32_t kNewStreamBytes = 64;

}  // namespace

CStoreFile::CStoreFile(const CModuleLoader& loader, std::string strPath)
    : m_strPath(std::move(strPath)), m_store(loader.CreateStore()) {}

void CStoreFile::Load() {
    m_records.clear();
    m_sizes.clear();
    {
        CFile file(m_strPath.c_str(), CFile::modeRead);
        CRecordScanner scanner(file, m_strPath);
        CStreamRecord rec;
        while (scanner.Next(rec)) {
            m_sizes[std::string(rec.m_strName.GetString(), rec.m_strName.GetLength())] =
                rec.m_nSize;
            m_records.push_back(rec);
        }
        m_nFileLength = scanner.GetPosition();
    }
    CFile file(m_strPath.c_str(), CFile::modeRead);
    CProgressFile progress(file, m_nFileLength, m_pProgress, "loading " + m_strPath);
    try {
        CArchive ar(&progress, CArchive::load);
        if (m_store->Serialize(ar) != 1) {
            throw CToolError(m_strPath + ": the module ran out of memory loading the file");
        }
    } catch (const CArchiveException& e) {
        // The scan has passed, so only a file that changed under us gets here.
        throw CToolError(m_strPath + ": " + e.what());
    }
    progress.Finish();
}

int32_t CStoreFile::GetVersion(const std::string& strName) const {
    if (m_store->SelectStream(strName.c_str()) != 1) return -1;
    return m_store->GetStreamVersion();
}

bool CStoreFile::ReadStream(const std::string& strName, std::vector<uint8_t>& bytes) const {
    if (m_store->SelectStream(strName.c_str()) != 1) return false;
    auto it = m_sizes.find(strName);
    bytes.assign(it != m_sizes.end() ? it->second : 0, 0);
    if (!bytes.empty()) m_store->ReadBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return true;
}

void CStoreFile::PutStream(const std::string& strName, int32_t nVersion, const uint8_t* pb,
                           uint32_t nCount) {
    // The image: a count of 1, then the record's header, then the bytes where they lie.
    CMemFile header;
    {
        CArchive ar(&header, CArchive::store);
        ar << int32_t{1};
        ar << CString(strName.c_str());
        ar << nVersion;
        ar << static_cast<int32_t>(nCount);
        ar.Close();
    }
    CSpanFile image;
    image.AddRun(header.GetData(), header.GetLength());
    image.AddRun(pb, nCount);
    CArchive ar(&image, CArchive::load);
    if (m_store->Serialize(ar) != 1) {
        throw CToolError(m_strPath + ": the module ran out of memory for stream " + strName);
    }
    m_sizes[strName] = nCount;
}

std::vector<CTransferOutcome> CStoreFile::Foresee(const CStoreFile& sender,
                                                  const CStoreFile& receiver) {
    std::vector<CTransferOutcome> outcomes;
    std::map<std::string, bool> seen;
    for (const CStreamRecord& rec : sender.m_records) {
        std::string strName(rec.m_strName.GetString(), rec.m_strName.GetLength());
        if (!seen.emplace(strName, true).second) continue;
        CTransferOutcome outcome;
        outcome.m_strName = strName;
        outcome.m_nSenderVersion = sender.GetVersion(strName);
        // A version may itself be -1, so presence is asked for apart.
        outcome.m_bNew = receiver.m_store->SelectStream(strName.c_str()) != 1;
        outcome.m_nReceiverVersion =
            outcome.m_bNew ? kNewStreamVersion : receiver.m_store->GetStreamVersion();
        outcome.m_bCarried = outcome.m_nSenderVersion >= outcome.m_nReceiverVersion;
        outcomes.push_back(outcome);
    }
    return outcomes;
}

void CStoreFile::TakeSizes(const CStoreFile& sender,
                           const std::vector<CTransferOutcome>& outcomes) {
    for (const CTransferOutcome& outcome : outcomes) {
        auto it = sender.m_sizes.find(outcome.m_strName);
        if (outcome.m_bCarried && it != sender.m_sizes.end()) {
            m_sizes[outcome.m_strName] = it->second;
        } else if (outcome.m_bNew) {
            m_sizes[outcome.m_strName] = kNewStreamBytes;
        }
    }
}

std::vector<CTransferOutcome> CStoreFile::MergeFrom(const CStoreFile& source) {
    std::vector<CTransferOutcome> outcomes = Foresee(source, *this);
    m_store->MergeFrom(source.m_store.Get());
    TakeSizes(source, outcomes);
    return outcomes;
}

std::vector<CTransferOutcome> CStoreFile::CopyTo(CStoreFile& dest) const {
    std::vector<CTransferOutcome> outcomes = Foresee(*this, dest);
    m_store->CopyTo(dest.m_store.Get());
    dest.TakeSizes(*this, outcomes);
    return outcomes;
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
        CProgressFile progress(sink, nTotal, m_pProgress, "saving " + m_strPath);
        {
            CArchive ar(&progress, CArchive::store);
            m_store->Serialize(ar);
            ar.Close();
        }
        progress.Finish();
        pTemp->Commit();
    } catch (const std::exception& e) {
        std::string strReason =
            dynamic_cast<const std::bad_alloc*>(&e) != nullptr ? "out of memory" : e.what();
        if (pTemp && pTemp->IsInPlace()) {
            throw CToolError(m_strPath + ": saved, but " + strReason +
                             "; the new content may not be on disk yet");
        }
        throw CToolError(m_strPath + ": not saved: " + strReason +
                         (bExisted ? "; the file is unchanged" : "; no file was made"));
    }
}
