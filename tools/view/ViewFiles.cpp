/*
 * Gives each request a locked look at a file, along with an index and tree shapes cached per file.
 * The file's lock is taken first and its mutex second; under both, Observe compares the file's
 * status with the one seen last and drops what was cached if they differ. The index is built under
 * that mutex but the shapes outside it, so a shape is stored only if its generation is still the
 * current one. Failures to lock go out as CViewError.
 */
#include "tools/view/ViewFiles.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/HostError.h"
#include "sorvel/FileException.h"
#include "sorvel/StoreFileError.h"
#include "tools/analysis/LoadedPreorder.h"
#include "tools/analysis/StoreFileReader.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"
#include "tools/view/ViewError.h"

// pread takes its offset as an argument and leaves the descriptor's position alone. It may return
// fewer bytes than asked, so the loop goes on from where it stopped; when this throws, pBuf may be
// partly filled.
void CViewFiles::CRead::ReadAt(uint64_t nOffset, void* pBuf, size_t nCount) const {
    auto* pb = static_cast<uint8_t*>(pBuf);
    while (nCount != 0) {
        ssize_t n = pread(GetDescriptor(), pb, nCount, static_cast<off_t>(nOffset));
        // A signal came before any byte was read, so the same range is asked for again.
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the file. It has to end the loop too, or nCount would never reach 0.
        if (n <= 0) {
            throw CViewError(CViewError::kUnreadable,
                             n < 0 ? std::string("cannot read the file: ") + std::strerror(errno)
                                   : "the file ends before the stream's bytes");
        }
        pb += n;
        nOffset += static_cast<uint64_t>(n);
        nCount -= static_cast<size_t>(n);
    }
}

CViewFiles::CViewFiles(std::vector<std::string> paths, uint32_t nWaitSeconds,
                       std::string strModuleOption)
    : m_nWaitSeconds(nWaitSeconds), m_strModuleOption(std::move(strModuleOption)) {
    // Each state is held by pointer because its mutex can be neither moved nor copied, while the
    // vector moves its elements as it grows.
    for (std::string& strPath : paths)
        m_files.push_back(std::make_unique<CFileState>(std::move(strPath)));
}

void CViewFiles::Lock(const std::vector<CFileLock*>& locks) {
    try {
        CFileLock::Acquire(locks, m_nWaitSeconds);
    } catch (const CStoreFileError& e) {
        throw CViewError(CViewError::kUnreadable, CTextForm::StoreFileFault(e));
    } catch (const CFileException& e) {
        throw CViewError(CViewError::kUnreadable, CTextForm::FileFault(e));
    }
}

uint64_t CViewFiles::Observe(CFileState& state, const CFileLock& lock) {
    const struct stat& st = lock.GetStatus();
    // Seconds and nanoseconds become one number, so 2 s and 5 ns give 2000000005 and two saves
    // within one second can still be told apart.
    int64_t nModified = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    // Generation 0 means not seen yet, so the first look always starts generation 1, whatever the
    // status says.
    if (state.m_nGeneration == 0 || st.st_dev != state.m_nDevice || st.st_ino != state.m_nInode ||
        st.st_size != state.m_nSize || nModified != state.m_nModified) {
        state.m_nDevice = st.st_dev;
        state.m_nInode = st.st_ino;
        state.m_nSize = st.st_size;
        state.m_nModified = nModified;
        ++state.m_nGeneration;
        // The index and shapes describe the former content. Requests that still hold them keep
        // them alive through their own shared pointers.
        state.m_pIndex.reset();
        state.m_pSaved.reset();
        state.m_pLoaded.reset();
    }
    return state.m_nGeneration;
}

void CViewFiles::Index(CRead& read) {
    CFileState& state = *m_files[read.m_nFile];
    // One reader of a new generation at a time; the others wait and share its index.
    std::lock_guard<std::mutex> guard(state.m_mutex);
    read.m_nGeneration = Observe(state, *read.m_pLock);
    if (!state.m_pIndex) {
        try {
            // If the constructor throws, m_pIndex stays null and the next request tries again
            // under the same generation.
            state.m_pIndex = std::make_shared<CViewIndex>(read.GetDescriptor(), state.m_strPath);
        } catch (const CFileException& e) {
            throw CViewError(CViewError::kUnreadable, CTextForm::FileFault(e));
        }
    }
    read.m_pIndex = state.m_pIndex;
}

CViewFiles::CRead CViewFiles::Read(size_t nFile) {
    if (nFile >= m_files.size()) throw CViewError(CViewError::kNotFound, "no such file");
    CRead read;
    read.m_nFile = nFile;
    read.m_pLock = std::make_unique<CFileLock>(m_files[nFile]->m_strPath, CFileLock::EMode::shared);
    // The lock comes before Index, which takes the file's status and reads its content through the
    // locked descriptor.
    Lock({read.m_pLock.get()});
    Index(read);
    return read;
}

std::vector<CViewFiles::CRead> CViewFiles::ReadAll() {
    std::vector<CRead> reads(m_files.size());
    std::vector<CFileLock*> locks;
    for (size_t i = 0; i < reads.size(); ++i) {
        reads[i].m_nFile = i;
        reads[i].m_pLock =
            std::make_unique<CFileLock>(m_files[i]->m_strPath, CFileLock::EMode::shared);
        // These pointers stay good while Lock runs, since reads owns the lock objects and was
        // given its full size beforehand.
        locks.push_back(reads[i].m_pLock.get());
    }
    // All the locks are held before the first index is read, so the indexes describe the files as
    // they stand together.
    Lock(locks);
    for (CRead& read : reads) Index(read);
    return reads;
}

uint64_t CViewFiles::GetGeneration(size_t nFile) {
    if (nFile >= m_files.size()) throw CViewError(CViewError::kNotFound, "no such file");
    CFileLock lock(m_files[nFile]->m_strPath, CFileLock::EMode::shared);
    Lock({&lock});
    std::lock_guard<std::mutex> guard(m_files[nFile]->m_mutex);
    // A change seen here drops the cached index, and the next Read builds the new one.
    return Observe(*m_files[nFile], lock);
}

// Building runs without state.m_mutex, so a slow shape does not hold up requests for the index.
// Two requests may therefore build the same shape at once, and the one that finishes last is kept.
std::shared_ptr<const CViewFiles::CShape> CViewFiles::GetShape(const CRead& read, bool bLoaded) {
    CFileState& state = *m_files[read.m_nFile];
    {
        std::lock_guard<std::mutex> guard(state.m_mutex);
        const std::shared_ptr<const CShape>& pKept = bLoaded ? state.m_pLoaded : state.m_pSaved;
        // The kept shape belongs to the state's generation, which must be the one this request
        // locked. The pointer is copied out before the guard lets go.
        if (pKept && state.m_nGeneration == read.m_nGeneration) return pKept;
    }
    const CViewIndex& index = *read.m_pIndex;
    auto pShape = std::make_shared<CShape>();
    if (!bLoaded) {
        // A store writes its records in its directory's pre-order; a file with a fault
        // was not written whole by a store, and has no shape as saved.
        if (!index.GetFaults().empty()) {
            pShape->m_strNoShape = index.GetFaults().front().m_strMessage;
        } else {
            std::vector<CString> names;
            names.reserve(index.GetStreams().size());
            for (const CViewIndex::CStream& stream : index.GetStreams())
                names.push_back(index.GetCName(read.GetDescriptor(), stream));
            if (!pShape->m_tree.Build(std::move(names))) {
                pShape->m_strNoShape =
                    "the records stand in no search tree's pre-order (sorvel tree says why)";
            }
            // The names went into the tree in stream order, so pushing the records in that order
            // lines them up with the nodes.
            for (const CViewIndex::CStream& stream : index.GetStreams())
                pShape->m_records.push_back(stream.m_nRecord);
        }
    } else {
        // Loading inserts every record, a later one of a name taking the earlier one's
        // place, and the shape depends on all of them: the index keeps only the records
        // that stay, so the headers are read again, up to the first fault as loading
        // reads them.
        std::vector<CRecordHeader> records;
        // A fault ends the scan but is not passed on: the records gathered before it are what the
        // module is given.
        try {
            CStoreFileReader reader(read.GetDescriptor(), state.m_strPath);
            reader.Scan([&records](const CRecordHeader& header) {
                records.push_back(header);
                return true;
            });
        } catch (const CToolError&) {
        } catch (const CFileException&) {
        }
        std::vector<CString> names;
        try {
            // One mutex covers both loading the module and using it, so shapes after loading are
            // computed one at a time, for all files together.
            std::lock_guard<std::mutex> guard(m_moduleMutex);
            if (!m_pLoader)
                m_pLoader =
                    std::make_unique<CModuleLoader>(CModuleLoader::FindModule(m_strModuleOption));
            names = CLoadedPreorder::Of(*m_pLoader, records);
        } catch (const CHostError& e) {
            // A module failure is thrown, not stored as m_strNoShape, so nothing is cached and a
            // later request tries again.
            throw CViewError(CViewError::kUnreadable, e.what());
        } catch (const CToolError& e) {
            throw CViewError(CViewError::kUnreadable, e.what());
        }
        if (!pShape->m_tree.Build(names)) {
            pShape->m_strNoShape = "the module saved its streams in no search tree's order";
        } else {
            // Nodes follow the module's order, not the index's, so each record is looked up by
            // name. A name the index does not have gets kNone, which keeps m_records in step with
            // the nodes.
            for (uint32_t i = 0; i < pShape->m_tree.GetCount(); ++i) {
                const CString& strName = pShape->m_tree.GetName(i);
                const CViewIndex::CStream* pStream =
                    index.FindName(read.GetDescriptor(), strName.GetString(), strName.GetLength());
                pShape->m_records.push_back(pStream ? pStream->m_nRecord : CPreorderTree::kNone);
            }
        }
    }
    std::lock_guard<std::mutex> guard(state.m_mutex);
    // If the generation has moved on, the caller still gets its shape but it is not cached. A
    // shape holding only a reason is cached like any other.
    if (state.m_nGeneration == read.m_nGeneration)
        (bLoaded ? state.m_pLoaded : state.m_pSaved) = pShape;
    return pShape;
}
