// The layer's archives for C hosts (sorvel/archive_c.h): opening, closing, their bytes
// and their outcomes. Each function runs its work inside Guard() (classlib/SorvelArchive.h).
#include "sorvel/archive_c.h"

#include <memory>
#include <new>
#include <string>
#include <utility>

#include "classlib/SorvelArchive.h"
#include "sorvel/StoreFormat.h"

// The C interface's constants are the format's own: a copy that drifts does not compile.
static_assert(SORVEL_MAX_STREAM_SIZE == sorvel::format::kMaxStreamSize,
              "archive_c.h's SORVEL_MAX_STREAM_SIZE is StoreFormat.h's kMaxStreamSize");

using sorvel::c_api::Guard;
using sorvel::c_api::IsListing;
using sorvel::c_api::OpenWith;

int32_t SorvelArchiveOpenMemory(SorvelArchive** ppArchive) {
    return OpenWith(ppArchive, [](SorvelArchive& archive) {
        auto pFile = std::make_unique<CMemFile>();
        // The plain pointer is taken before the move, which leaves pFile null. m_pFile owns the
        // file; m_pMemFile only points at it and later lets SorvelArchiveGetBytes tell a memory
        // archive from the others and reach its bytes.
        archive.m_pMemFile = pFile.get();
        archive.m_pFile = std::move(pFile);
        archive.m_pArchive = std::make_unique<CArchive>(archive.m_pFile.get(), CArchive::store);
        return archive.Succeed();
    });
}

int32_t SorvelArchiveOpenBytes(const void* pData, uint64_t nLength, SorvelArchive** ppArchive) {
    return OpenWith(ppArchive, [&](SorvelArchive& archive) {
        // Null with a length of 0 passes as empty data. Null with any other length is refused
        // before CMemFile is given a range that does not exist.
        if (pData == nullptr && nLength != 0) {
            std::string strWhy = "SorvelArchiveOpenBytes: the data is null but its length is " +
                                 std::to_string(nLength);
            return archive.Fail(SORVEL_ERR_MISUSE, strWhy.c_str());
        }
        auto pFile = std::make_unique<CMemFile>(static_cast<const uint8_t*>(pData), nLength);
        archive.m_pMemFile = pFile.get();
        archive.m_pFile = std::move(pFile);
        archive.m_pArchive = std::make_unique<CArchive>(archive.m_pFile.get(), CArchive::load);
        return archive.Succeed();
    });
}

int32_t SorvelArchiveOpenFile(const char* pszPath, int32_t nMode, SorvelArchive** ppArchive) {
    return OpenWith(ppArchive, [&](SorvelArchive& archive) {
        // This test has to come before the mode's, whose message appends pszPath: appending a null
        // char pointer to a std::string is undefined.
        if (pszPath == nullptr)
            return archive.Fail(SORVEL_ERR_MISUSE, "SorvelArchiveOpenFile: the path is null");
        if (nMode != SORVEL_ARCHIVE_STORE && nMode != SORVEL_ARCHIVE_LOAD) {
            std::string strWhy = "SorvelArchiveOpenFile: unknown archive mode " +
                                 std::to_string(nMode) + " for '" + pszPath +
                                 "' (SORVEL_ARCHIVE_STORE or SORVEL_ARCHIVE_LOAD)";
            return archive.Fail(SORVEL_ERR_MISUSE, strWhy.c_str());
        }
        bool bLoading = nMode == SORVEL_ARCHIVE_LOAD;
        // Storing maps to O_WRONLY with O_CREAT and O_TRUNC in CFile, so an existing file at this
        // path is emptied by the open itself, before anything is stored. CFile's constructor
        // throws when the system refuses, and then no CArchive is made.
        archive.m_pFile = std::make_unique<CFile>(
            pszPath, bLoading ? CFile::modeRead : CFile::modeWrite | CFile::modeCreate);
        archive.m_pArchive = std::make_unique<CArchive>(
            archive.m_pFile.get(), bLoading ? CArchive::load : CArchive::store);
        // Set only once both the file and the archive exist, so an open that failed leaves no path
        // here.
        archive.m_strPath = pszPath;
        return archive.Succeed();
    });
}

int32_t SorvelArchiveClose(SorvelArchive* pArchive) {
    // Without an archive there is nowhere to keep a message, so the result code is the only
    // report.
    if (pArchive == nullptr) return SORVEL_ERR_MISUSE;
    return Guard(*pArchive, [&] {
        if (pArchive->m_pArchive == nullptr)
            return pArchive->Fail(SORVEL_ERR_MISUSE,
                                  "SorvelArchiveClose: the archive was never opened");
        // A repeated close does nothing and reports success, even when the first one failed. A
        // host that needs to know whether its data reached the file must look at the first call's
        // result.
        if (pArchive->m_bClosed) return pArchive->Succeed();
        // Closed from here on, also when the file fails: its faults are reported once.
        pArchive->m_bClosed = true;
        // The archive closes before the file because bytes still in its buffer have to be written
        // through the open file. In the other order the end of the data would have no file to go
        // to.
        pArchive->m_pArchive->Close();
        pArchive->m_pFile->Close();
        return pArchive->Succeed();
    });
}

const uint8_t* SorvelArchiveGetBytes(SorvelArchive* pArchive, uint64_t* pnLength) {
    static const uint8_t kNoBytes = 0;
    // Cleared before any test, so each refusal below leaves a length of 0 beside the null pointer.
    if (pnLength != nullptr) *pnLength = 0;
    if (pArchive == nullptr || pnLength == nullptr) {
        if (pArchive != nullptr)
            pArchive->Fail(SORVEL_ERR_MISUSE,
                           "SorvelArchiveGetBytes: the place for the length is null");
        return nullptr;
    }
    // Closing is required because bytes may sit in the archive's buffer until then, and the memory
    // file would look shorter than what was stored. An archive from SorvelArchiveOpenBytes is
    // refused too, since it loads.
    if (pArchive->m_pMemFile == nullptr || !pArchive->m_pArchive->IsStoring() ||
        !pArchive->m_bClosed) {
        pArchive->Fail(SORVEL_ERR_MISUSE,
                       "SorvelArchiveGetBytes: only a memory archive that stored and was "
                       "closed has bytes to give");
        return nullptr;
    }
    pArchive->Succeed();
    *pnLength = pArchive->m_pMemFile->GetLength();
    // A closed archive that stored nothing still gives a pointer, so that null always
    // means a fault.
    return *pnLength != 0 ? pArchive->m_pMemFile->GetData() : &kNoBytes;
}

// The pointer returned is borrowed: the SorvelArchive keeps ownership through m_pArchive, so
// callers must not delete it or use it after SorvelArchiveFree.
CArchive* SorvelArchiveGetArchive(SorvelArchive* pArchive) {
    if (pArchive == nullptr) return nullptr;
    if (pArchive->m_pArchive == nullptr) {
        pArchive->Fail(SORVEL_ERR_MISUSE, "SorvelArchiveGetArchive: the archive was never opened");
        return nullptr;
    }
    if (IsListing(*pArchive)) {
        // Loading it would give a store 0 bytes where its streams' bytes were.
        pArchive->Fail(SORVEL_ERR_MISUSE,
                       "SorvelArchiveGetArchive: a listing holds no stream bytes to load: "
                       "read its records");
        return nullptr;
    }
    pArchive->Succeed();
    return pArchive->m_pArchive.get();
}

int32_t SorvelArchiveGetError(const SorvelArchive* pArchive) {
    // Null is what an open without memory hands out.
    return pArchive != nullptr ? pArchive->m_nError : SORVEL_ERR_NO_MEMORY;
}

// The words for a null archive match the SORVEL_ERR_NO_MEMORY that SorvelArchiveGetError gives for
// it; keep the two in step.
const char* SorvelArchiveGetMessage(const SorvelArchive* pArchive) {
    return pArchive != nullptr ? pArchive->GetMessage() : "not enough memory for an archive";
}

void SorvelArchiveFree(SorvelArchive* pArchive) {
    // The layer's destructors swallow what they meet; nothing leaves here.
    delete pArchive;
}

// Each result is a string literal, so it lives as long as the program and must not be freed. Codes
// outside the list get the default text, so the result is never null and can be printed unchecked.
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
