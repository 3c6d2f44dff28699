// The layer's archives for C hosts (sorvel/archive_c.h).
//
// Every function that a C host calls runs its work inside Guard(), which turns each
// exception into a result code and keeps the exception's words as the handle's
// message: an exception that reached the C host's frames could not be caught there.
#include "sorvel/archive_c.h"

#include <memory>
#include <new>
#include <string>
#include <utility>

#include "sorvel/sorvel.h"

// The object behind a C host's SorvelArchive pointer: a file, the archive over it, and
// the outcome of the last call. The archive is declared after the file so that it is
// destroyed first: an unclosed storing archive flushes into its file as it goes.
struct SorvelArchive {
    std::unique_ptr<CFile> m_pFile;        // the file under the archive; null if open failed
    std::unique_ptr<CArchive> m_pArchive;  // the archive; null if open failed
    CMemFile* m_pMemFile = nullptr;        // m_pFile when it is a memory file
    std::string m_strPath;                 // a disk file's path, for messages
    bool m_bClosed = false;                // SorvelArchiveClose has run
    int32_t m_nError = SORVEL_OK;          // the code of the last call
    std::string m_strMessage;              // its words, when they could be kept
    const char* m_pszStaticMessage = "";   // its words otherwise; used when not null

    int32_t Succeed() noexcept {
        m_nError = SORVEL_OK;
        m_strMessage.clear();
        m_pszStaticMessage = "";
        return SORVEL_OK;
    }
    int32_t Fail(int32_t nCode, const char* pszMessage) noexcept {
        m_nError = nCode;
        try {
            m_strMessage = m_strPath.empty() || nCode == SORVEL_ERR_FILE
                               ? std::string(pszMessage)
                               : "'" + m_strPath + "': " + pszMessage;
            m_pszStaticMessage = nullptr;
        } catch (const std::bad_alloc&) {
            // Too little memory to keep the words: the code's own words stand in.
            m_pszStaticMessage = SorvelErrorText(nCode);
        }
        return nCode;
    }
    const char* GetMessage() const noexcept {
        return m_pszStaticMessage != nullptr ? m_pszStaticMessage : m_strMessage.c_str();
    }
};

namespace {

int32_t CodeOf(const CArchiveException& e) noexcept {
    switch (e.m_cause) {
        case CArchiveException::endOfFile:
            return SORVEL_ERR_END_OF_DATA;
        case CArchiveException::badFormat:
            return SORVEL_ERR_BAD_FORMAT;
        default:
            return SORVEL_ERR_MODE;
    }
}

// Runs work, which returns a result code, and turns what it raises into one.
template <typename Fn>
int32_t Guard(SorvelArchive& archive, Fn work) noexcept {
    try {
        return work();
    } catch (const CArchiveException& e) {
        return archive.Fail(CodeOf(e), e.what());
    } catch (const CFileException& e) {
        return archive.Fail(SORVEL_ERR_FILE, e.what());
    } catch (const std::bad_alloc&) {
        return archive.Fail(SORVEL_ERR_NO_MEMORY, SorvelErrorText(SORVEL_ERR_NO_MEMORY));
    } catch (const std::exception& e) {
        return archive.Fail(SORVEL_ERR_FAILED, e.what());
    } catch (...) {
        return archive.Fail(SORVEL_ERR_FAILED, "an unknown fault");
    }
}

// A new handle in *ppArchive, opened by open; the handle stays when open fails.
template <typename Fn>
int32_t OpenWith(SorvelArchive** ppArchive, Fn open) noexcept {
    if (ppArchive == nullptr) return SORVEL_ERR_MISUSE;
    *ppArchive = new (std::nothrow) SorvelArchive;
    if (*ppArchive == nullptr) return SORVEL_ERR_NO_MEMORY;
    SorvelArchive& archive = **ppArchive;
    int32_t nResult = Guard(archive, [&] { return open(archive); });
    if (nResult != SORVEL_OK) {
        // A half-made archive is not left behind for a later call to find.
        archive.m_pArchive.reset();
        archive.m_pFile.reset();
        archive.m_pMemFile = nullptr;
    }
    return nResult;
}

}  // namespace

int32_t SorvelArchiveOpenMemory(SorvelArchive** ppArchive) {
    return OpenWith(ppArchive, [](SorvelArchive& archive) {
        auto pFile = std::make_unique<CMemFile>();
        archive.m_pMemFile = pFile.get();
        archive.m_pFile = std::move(pFile);
        archive.m_pArchive = std::make_unique<CArchive>(archive.m_pFile.get(), CArchive::store);
        return archive.Succeed();
    });
}

int32_t SorvelArchiveOpenBytes(const void* pData, uint64_t nLength, SorvelArchive** ppArchive) {
    return OpenWith(ppArchive, [&](SorvelArchive& archive) {
        if (pData == nullptr && nLength != 0)
            return archive.Fail(SORVEL_ERR_MISUSE, "no bytes were given to load from");
        auto pFile = std::make_unique<CMemFile>(static_cast<const uint8_t*>(pData), nLength);
        archive.m_pMemFile = pFile.get();
        archive.m_pFile = std::move(pFile);
        archive.m_pArchive = std::make_unique<CArchive>(archive.m_pFile.get(), CArchive::load);
        return archive.Succeed();
    });
}

int32_t SorvelArchiveOpenFile(const char* pszPath, int32_t nMode, SorvelArchive** ppArchive) {
    return OpenWith(ppArchive, [&](SorvelArchive& archive) {
        if (pszPath == nullptr) return archive.Fail(SORVEL_ERR_MISUSE, "no path was given");
        if (nMode != SORVEL_ARCHIVE_STORE && nMode != SORVEL_ARCHIVE_LOAD) {
            std::string strWhy = "unknown archive mode " + std::to_string(nMode) + " for '" +
                                 pszPath + "' (SORVEL_ARCHIVE_STORE or SORVEL_ARCHIVE_LOAD)";
            return archive.Fail(SORVEL_ERR_MISUSE, strWhy.c_str());
        }
        bool bLoading = nMode == SORVEL_ARCHIVE_LOAD;
        archive.m_pFile = std::make_unique<CFile>(
            pszPath, bLoading ? CFile::modeRead : CFile::modeWrite | CFile::modeCreate);
        archive.m_pArchive = std::make_unique<CArchive>(
            archive.m_pFile.get(), bLoading ? CArchive::load : CArchive::store);
        archive.m_strPath = pszPath;
        return archive.Succeed();
    });
}

int32_t SorvelArchiveSerialize(SorvelArchive* pArchive, OVSorvelC* pStore) {
    if (pArchive == nullptr) return SORVEL_ERR_MISUSE;
    return Guard(*pArchive, [&] {
        if (pArchive->m_pArchive == nullptr)
            return pArchive->Fail(SORVEL_ERR_MISUSE, "the archive was never opened");
        if (pStore == nullptr) return pArchive->Fail(SORVEL_ERR_MISUSE, "no store was given");
        // The C host's pointer came from the module as an OVSorvel pointer: the two
        // spellings name the same object.
        OVSorvel* pSorvel = reinterpret_cast<OVSorvel*>(pStore);
        if (pSorvel->Serialize(*pArchive->m_pArchive) == 1) return pArchive->Succeed();
        return pArchive->Fail(SORVEL_ERR_NO_MEMORY, "not enough memory to load the store");
    });
}

int32_t SorvelArchiveClose(SorvelArchive* pArchive) {
    if (pArchive == nullptr) return SORVEL_ERR_MISUSE;
    return Guard(*pArchive, [&] {
        if (pArchive->m_pArchive == nullptr)
            return pArchive->Fail(SORVEL_ERR_MISUSE, "the archive was never opened");
        if (pArchive->m_bClosed) return pArchive->Succeed();
        // Closed from here on, also when the file fails: its faults are reported once.
        pArchive->m_bClosed = true;
        pArchive->m_pArchive->Close();
        pArchive->m_pFile->Close();
        return pArchive->Succeed();
    });
}

const uint8_t* SorvelArchiveGetBytes(SorvelArchive* pArchive, uint64_t* pnLength) {
    static const uint8_t kNoBytes = 0;
    if (pnLength != nullptr) *pnLength = 0;
    if (pArchive == nullptr || pnLength == nullptr) {
        if (pArchive != nullptr) pArchive->Fail(SORVEL_ERR_MISUSE, "no place for the length");
        return nullptr;
    }
    if (pArchive->m_pMemFile == nullptr || !pArchive->m_pArchive->IsStoring() ||
        !pArchive->m_bClosed) {
        pArchive->Fail(SORVEL_ERR_MISUSE,
                       "only a memory archive that stored and was closed has bytes to give");
        return nullptr;
    }
    pArchive->Succeed();
    *pnLength = pArchive->m_pMemFile->GetLength();
    // A closed archive that stored nothing still gives a pointer, so that null always
    // means a fault.
    return *pnLength != 0 ? pArchive->m_pMemFile->GetData() : &kNoBytes;
}

CArchive* SorvelArchiveGetArchive(SorvelArchive* pArchive) {
    if (pArchive == nullptr) return nullptr;
    if (pArchive->m_pArchive == nullptr) {
        pArchive->Fail(SORVEL_ERR_MISUSE, "the archive was never opened");
        return nullptr;
    }
    pArchive->Succeed();
    return pArchive->m_pArchive.get();
}

int32_t SorvelArchiveGetError(const SorvelArchive* pArchive) {
    // Null is what an open without memory hands out.
    return pArchive != nullptr ? pArchive->m_nError : SORVEL_ERR_NO_MEMORY;
}

const char* SorvelArchiveGetMessage(const SorvelArchive* pArchive) {
    return pArchive != nullptr ? pArchive->GetMessage() : "not enough memory for an archive";
}

void SorvelArchiveFree(SorvelArchive* pArchive) {
    // The layer's destructors swallow what they meet; nothing leaves here.
    delete pArchive;
}

const char* SorvelErrorText(int32_t nCode) {
    switch (nCode) {
        case SORVEL_OK:
            return "no error";
        case SORVEL_ERR_FILE:
            return "the system refused a file operation";
        case SORVEL_ERR_END_OF_DATA:
            return "the data ends inside a field or a record";
        case SORVEL_ERR_BAD_FORMAT:
            return "a field holds a value that cannot be";
        case SORVEL_ERR_MODE:
            return "the archive was used against its mode or after it was closed";
        case SORVEL_ERR_NO_MEMORY:
            return "not enough memory";
        case SORVEL_ERR_MISUSE:
            return "the call was made with a wrong argument or on the wrong archive";
        case SORVEL_ERR_FAILED:
            return "the call failed";
        default:
            return "an unknown result code";
    }
}
