// SorvelArchive: the object behind a C host's archive handle (sorvel/archive_c.h), and
// Guard(), which every function that a C host calls runs its work in: it turns each
// exception into a result code and keeps the exception's words as the handle's message,
// since an exception that reached the C host's frames could not be caught there.
// Private to the layer: the files of the C functions share it.
#ifndef SORVEL_CLASSLIB_SORVELARCHIVE_H
#define SORVEL_CLASSLIB_SORVELARCHIVE_H

#include <memory>
#include <new>
#include <string>

#include "sorvel/Archive.h"
#include "sorvel/FileException.h"
#include "sorvel/MemFile.h"
#include "sorvel/archive_c.h"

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
    // A disk archive's path goes in front of the words, except where they already say
    // where: a file's fault names its path, and a misuse names the function called.
    int32_t Fail(int32_t nCode, const char* pszMessage) noexcept {
        m_nError = nCode;
        try {
            m_strMessage =
                m_strPath.empty() || nCode == SORVEL_ERR_FILE || nCode == SORVEL_ERR_MISUSE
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

namespace sorvel::c_api {

inline int32_t CodeOf(const CArchiveException& e) noexcept {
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

// Whether the archive is a listing (SorvelArchiveOpenListing), which holds no stream
// bytes to read or to load. Told from its file, so that the handle keeps its layout.
bool IsListing(const SorvelArchive& archive) noexcept;

// A new handle in *ppArchive, opened by open; the handle stays when open fails, so
// that its message can be read.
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

}  // namespace sorvel::c_api

#endif  // SORVEL_CLASSLIB_SORVELARCHIVE_H
