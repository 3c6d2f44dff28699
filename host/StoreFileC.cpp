// The store file for C hosts (sorvel/storefile_c.h): CFileLock, CAtomicFile and slot 9
// behind a handle that keeps the outcome of its last call, since nothing a C host calls
// may raise.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include "host/Descriptor.h"
#include "sorvel/Archive.h"
#include "sorvel/ArchiveException.h"
#include "sorvel/AtomicFile.h"
#include "sorvel/FileException.h"
#include "sorvel/FileLock.h"
#include "sorvel/StoreFileError.h"
#include "sorvel/sorvel.h"
#include "sorvel/storefile_c.h"

// The object behind a C host's SorvelStoreFile pointer.
struct SorvelStoreFile {
    // m_strPath is declared before m_lock and so is already built when the lock is given it. The
    // low byte of nMode alone chooses between a shared and an exclusive lock; the flags above it
    // play no part here.
    SorvelStoreFile(const char* pszPath, int32_t nMode)
        : m_strPath(pszPath),
          m_nMode(nMode),
          m_lock(m_strPath,
                 (nMode & 0xFF) == SORVEL_STORE_FILE_READ ? CFileLock::EMode::shared
                                                          : CFileLock::EMode::exclusive,
                 (nMode & 0xFF) == SORVEL_STORE_FILE_CREATE) {}

    std::string m_strPath;              // as the host gave it
    int32_t m_nMode;                    // SORVEL_STORE_FILE_..., with its flags
    CFileLock m_lock;                   // the file, open and locked
    // Set as the last step of a successful open, so a handle whose open failed still answers
    // questions about its error but refuses to load or save.
    bool m_bHeld = false;               // the lock was had
    int32_t m_nError = SORVEL_OK;       // the code of the last call
    int32_t m_nOsError = 0;             // errno behind a SORVEL_ERR_FILE
    std::string m_strMessage;           // its words
    const char* m_pszStatic = nullptr;  // the words when memory ran out for them

    int32_t Succeed() noexcept {
        m_nError = SORVEL_OK;
        m_nOsError = 0;
        m_strMessage.clear();
        m_pszStatic = nullptr;
        return SORVEL_OK;
    }
    // Returns the code it records, so that callers can return the call itself. If copying the
    // words runs out of memory, m_pszStatic takes SorvelErrorText's words for the code and the
    // code and errno are still kept.
    int32_t Fail(int32_t nCode, const std::string& strMessage, int nOsError = 0) noexcept {
        m_nError = nCode;
        m_nOsError = nOsError;
        try {
            m_strMessage = strMessage;
            m_pszStatic = nullptr;
        } catch (const std::bad_alloc&) {
            m_pszStatic = SorvelErrorText(nCode);
        }
        return nCode;
    }
    // The pointer may lead into m_strMessage, so it holds only until the next call that records an
    // outcome on this handle, or until the handle is closed.
    const char* GetMessage() const noexcept {
        return m_pszStatic != nullptr ? m_pszStatic : m_strMessage.c_str();
    }

    // Runs work, which returns a result code, and turns what it raises into one.
    template <typename Fn>
    int32_t Guard(Fn work) noexcept {
        // Handlers of one try do not catch what their neighbours raise. The outer try is there for
        // that, such as a bad_alloc while a message is joined, and for thrown things that are no
        // std::exception.
        try {
            // The order of the handlers matters: CStoreFileError is a std::runtime_error, so the
            // handler for std::exception must come after it or the kind would be lost.
            try {
                return work();
            } catch (const CStoreFileError& e) {
                int32_t nCode = SORVEL_ERR_FAILED;
                switch (e.GetKind()) {
                    case CStoreFileError::EKind::notStoreFile:
                        nCode = SORVEL_ERR_NOT_STORE_FILE;
                        break;
                    case CStoreFileError::EKind::link:
                        nCode = SORVEL_ERR_LINK;
                        break;
                    case CStoreFileError::EKind::busy:
                        nCode = SORVEL_ERR_BUSY;
                        break;
                    case CStoreFileError::EKind::refused:
                        nCode = SORVEL_ERR_REFUSED;
                        break;
                }
                return Fail(nCode, e.what());
            } catch (const CArchiveException& e) {
                // Causes other than endOfFile and badFormat all become SORVEL_ERR_MODE.
                return Fail(e.m_cause == CArchiveException::endOfFile   ? SORVEL_ERR_END_OF_DATA
                            : e.m_cause == CArchiveException::badFormat ? SORVEL_ERR_BAD_FORMAT
                                                                        : SORVEL_ERR_MODE,
                            "'" + m_strPath + "': " + e.what());
            } catch (const CFileException& e) {
                // Of these handlers only this one passes an errno on; the others leave m_nOsError
                // at 0 through Fail's default.
                return Fail(SORVEL_ERR_FILE, e.what(), e.m_lOsError);
            } catch (const std::bad_alloc&) {
                return Fail(SORVEL_ERR_NO_MEMORY, SorvelErrorText(SORVEL_ERR_NO_MEMORY));
            } catch (const std::exception& e) {
                return Fail(SORVEL_ERR_FAILED, e.what());
            }
        } catch (...) {
            return Fail(SORVEL_ERR_FAILED, "an unknown fault");
        }
    }
};

namespace {

// The C host's pointer came from the module as an OVSorvel pointer: the two spellings
// name the same object.
OVSorvel* AsSorvel(OVSorvelC* pStore) noexcept {
    return reinterpret_cast<OVSorvel*>(pStore);
}

}  // namespace

extern "C" {

// A failed open still hands back a handle whenever the object could be made, so that the host can
// read the error from it, and that handle must be closed too. *ppFile stays null only when there
// was no object to hand back.
int32_t SorvelStoreFileOpen(const char* pszPath, int32_t nMode, uint32_t nWaitSeconds,
                            SorvelStoreFile** ppFile) {
    if (ppFile == nullptr) return SORVEL_ERR_MISUSE;
    *ppFile = nullptr;
    int32_t nKind = nMode & 0xFF;
    // Besides the low byte only the SORVEL_STORE_FILE_SPLIT_LINKS bit may be set; one stray bit
    // makes the whole mode unknown.
    bool bKnown = (nMode & ~(0xFF | SORVEL_STORE_FILE_SPLIT_LINKS)) == 0 &&
                  (nKind == SORVEL_STORE_FILE_READ || nKind == SORVEL_STORE_FILE_CHANGE ||
                   nKind == SORVEL_STORE_FILE_CREATE);
    // The object is made before the path and mode are judged, because the words of a refusal need
    // a place to be kept. Nothing may be raised to a C host, so whatever construction raises is
    // reported as a lack of memory.
    try {
        *ppFile = new SorvelStoreFile(pszPath != nullptr ? pszPath : "", nMode);
    } catch (...) {
        return SORVEL_ERR_NO_MEMORY;
    }
    SorvelStoreFile& file = **ppFile;
    if (pszPath == nullptr)
        return file.Fail(SORVEL_ERR_MISUSE, "SorvelStoreFileOpen: the path is null");
    if (!bKnown) {
        return file.Fail(SORVEL_ERR_MISUSE,
                         "SorvelStoreFileOpen: no such mode: " + std::to_string(nMode));
    }
    return file.Guard([&] {
        file.m_lock.Acquire(nWaitSeconds);
        // Preparing follows the lock, and only for the modes that may save. If it raises, m_bHeld
        // stays false.
        if (nKind != SORVEL_STORE_FILE_READ)
            file.m_lock.PrepareToChange((nMode & SORVEL_STORE_FILE_SPLIT_LINKS) != 0);
        file.m_bHeld = true;
        return file.Succeed();
    });
}

int32_t SorvelStoreFileExists(const SorvelStoreFile* pFile) {
    return pFile != nullptr && pFile->m_bHeld && !pFile->m_lock.IsMissing() ? 1 : 0;
}

int32_t SorvelStoreFileLoad(SorvelStoreFile* pFile, OVSorvelC* pStore) {
    if (pFile == nullptr) return SORVEL_ERR_MISUSE;
    if (pStore == nullptr)
        return pFile->Fail(SORVEL_ERR_MISUSE, "SorvelStoreFileLoad: the store is null");
    if (!pFile->m_bHeld || pFile->m_lock.IsMissing()) {
        // A handle opened to create can be held while its file is still missing, so loading is
        // refused here as misuse before any descriptor is touched.
        return pFile->Fail(SORVEL_ERR_MISUSE,
                           "SorvelStoreFileLoad: '" + pFile->m_strPath + "' holds no file to load");
    }
    return pFile->Guard([&] {
        // A duplicate of the locked descriptor, read from the first byte: the path is not
        // opened again, so the file loaded is the file locked.
        int hFile = CDescriptor::Duplicate(pFile->m_lock.GetDescriptor());
        if (hFile < 0) throw CFileException("cannot read", errno, pFile->m_strPath.c_str());
        // A duplicate shares its read position with the locked descriptor, so without this step a
        // second load would begin where the first one ended. Files that are not regular, such as
        // pipes, are left alone because they may not be able to seek.
        if (S_ISREG(pFile->m_lock.GetStatus().st_mode) && ::lseek(hFile, 0, SEEK_SET) != 0) {
            // errno is kept first, since close may change it.
            int nError = errno;
            ::close(hFile);
            throw CFileException("cannot go back to the start of", nError,
                                 pFile->m_strPath.c_str());
        }
        CFile file(hFile, pFile->m_strPath.c_str());
        CArchive ar(&file, CArchive::load);
        if (AsSorvel(pStore)->Serialize(ar) != 1)
            return pFile->Fail(
                SORVEL_ERR_NO_MEMORY,
                "'" + pFile->m_strPath + "': the module ran out of memory loading it");
        return pFile->Succeed();
    });
}

// Writes the store into a CAtomicFile, commits that, and only then passes the new file's lock to
// m_lock, so that the handle goes on holding the file now at the path and can save again.
int32_t SorvelStoreFileSave(SorvelStoreFile* pFile, OVSorvelC* pStore) {
    if (pFile == nullptr) return SORVEL_ERR_MISUSE;
    if (pStore == nullptr)
        return pFile->Fail(SORVEL_ERR_MISUSE, "SorvelStoreFileSave: the store is null");
    if (!pFile->m_bHeld || (pFile->m_nMode & 0xFF) == SORVEL_STORE_FILE_READ) {
        return pFile->Fail(SORVEL_ERR_MISUSE, "SorvelStoreFileSave: '" + pFile->m_strPath +
                                                  "' was not opened to change it");
    }
    // Asked before any work starts, as it decides the words of a failure: a file that was there
    // "is unchanged", while for a missing one "no file was made".
    const bool bExisted = !pFile->m_lock.IsMissing();
    return pFile->Guard([&] {
        // Lives outside the inner try so that the handler can ask it how far the save got. It is
        // still null there if its own constructor raised.
        std::unique_ptr<CAtomicFile> pTemp;
        try {
            pTemp = std::make_unique<CAtomicFile>(pFile->m_strPath);
            {
                CArchive ar(&pTemp->GetFile(), CArchive::store);
                // Raising leaves before Commit and destroys the archive and the temporary file's
                // object on the way; Guard then reports SORVEL_ERR_NO_MEMORY.
                if (AsSorvel(pStore)->Serialize(ar) != 1) throw std::bad_alloc();
                // The archive is closed and gone before Commit, so nothing can be written through
                // it to a file already put in place.
                ar.Close();
            }
            pTemp->Commit();
        } catch (const CFileException& e) {
            // The user's path leads the words, whichever file the system named.
            if (pTemp && pTemp->IsInPlace()) {
                // Both outcomes carry SORVEL_ERR_FILE, so only the message tells a host whether
                // the new content has taken the path.
                return pFile->Fail(SORVEL_ERR_FILE,
                                   pFile->m_strPath + ": saved, but " + e.what() +
                                       "; the new content may not be on disk yet",
                                   e.m_lOsError);
            }
            return pFile->Fail(SORVEL_ERR_FILE,
                               pFile->m_strPath + ": not saved: " + e.what() +
                                   (bExisted ? "; the file is unchanged" : "; no file was made"),
                               e.m_lOsError);
        }
        pFile->m_lock.TakeOver(pTemp->ReleaseLock());
        return pFile->Succeed();
    });
}

// Null is what SorvelStoreFileOpen leaves when it could not make the object, hence the answer
// SORVEL_ERR_NO_MEMORY instead of a misuse.
int32_t SorvelStoreFileGetError(const SorvelStoreFile* pFile) {
    return pFile == nullptr ? SORVEL_ERR_NO_MEMORY : pFile->m_nError;
}

int32_t SorvelStoreFileGetOsError(const SorvelStoreFile* pFile) {
    return pFile == nullptr ? 0 : pFile->m_nOsError;
}

const char* SorvelStoreFileGetMessage(const SorvelStoreFile* pFile) {
    return pFile == nullptr ? SorvelErrorText(SORVEL_ERR_NO_MEMORY) : pFile->GetMessage();
}

// Null is accepted, as deleting it does nothing. Otherwise the lock member is destroyed with the
// object, and message pointers taken from it end too.
void SorvelStoreFileClose(SorvelStoreFile* pFile) {
    delete pFile;
}

}  // extern "C"
