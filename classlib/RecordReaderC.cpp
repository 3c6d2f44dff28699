// The record reader for C hosts (sorvel/archive_c.h): CRecordReader over the archive of
// a SorvelArchive handle, whose code and message report the reader's faults too.
#include <new>
#include <string>

#include "classlib/SorvelArchive.h"
#include "sorvel/RecordReader.h"
#include "sorvel/archive_c.h"

using sorvel::c_api::Guard;
using sorvel::c_api::IsListing;

// The object behind a C host's SorvelRecordReader pointer.
struct SorvelRecordReader {
    // REQUIRES: archive.m_pArchive is not null, since it is dereferenced here;
    // SorvelRecordReaderOpen() checks it first.
    explicit SorvelRecordReader(SorvelArchive& archive) noexcept
        : m_archive(archive), m_reader(*archive.m_pArchive) {}

    SorvelArchive& m_archive;  // where outcomes are kept; not owned
    CRecordReader m_reader;    // reads the archive of m_archive
    CRecordHeader m_header;    // the header read last, which SorvelRecordInfo points into
};

// Makes a reader and reads the stream count at once, so that SorvelRecordReaderGetCount() has its
// value when this succeeds. *ppReader is nulled first and set after the count was read, so a
// failed call leaves null there. The host releases the reader with SorvelRecordReaderFree().
int32_t SorvelRecordReaderOpen(SorvelArchive* pArchive, SorvelRecordReader** ppReader) {
    if (ppReader != nullptr) *ppReader = nullptr;
    // Without a handle there is nowhere to keep a message, so the code alone is returned.
    if (pArchive == nullptr) return SORVEL_ERR_MISUSE;
    return Guard(*pArchive, [&] {
        if (ppReader == nullptr)
            return pArchive->Fail(SORVEL_ERR_MISUSE,
                                  "SorvelRecordReaderOpen: the place for the reader is null");
        if (pArchive->m_pArchive == nullptr)
            return pArchive->Fail(SORVEL_ERR_MISUSE,
                                  "SorvelRecordReaderOpen: the archive was never opened");
        if (!pArchive->m_pArchive->IsLoading() || pArchive->m_bClosed)
            return pArchive->Fail(SORVEL_ERR_MODE, "records are read from an open loading archive");
        auto* pReader = new SorvelRecordReader(*pArchive);
        // The host does not have the reader yet, so it is deleted here before the fault goes on to
        // Guard(), which turns it into a code.
        try {
            pReader->m_reader.ReadCount();
        } catch (...) {
            delete pReader;
            throw;
        }
        *ppReader = pReader;
        return pArchive->Succeed();
    });
}

uint32_t SorvelRecordReaderGetCount(const SorvelRecordReader* pReader) {
    return pReader != nullptr ? pReader->m_reader.GetCount() : 0;
}

// Tells a negative count from a true 0, since SorvelRecordReaderGetCount() gives 0 for both.
int32_t SorvelRecordReaderIsCountNegative(const SorvelRecordReader* pReader) {
    return pReader != nullptr && pReader->m_reader.IsCountNegative() ? 1 : 0;
}

// Reads the next header into the reader's own m_header and describes it in pInfo. pName points
// into that header, so the host must copy the name if it needs it after the next call or after the
// reader is freed.
int32_t SorvelRecordReaderNext(SorvelRecordReader* pReader, SorvelRecordInfo* pInfo) {
    if (pReader == nullptr) return SORVEL_ERR_MISUSE;
    SorvelArchive& archive = pReader->m_archive;
    return Guard(archive, [&] {
        if (pInfo == nullptr)
            return archive.Fail(SORVEL_ERR_MISUSE,
                                "SorvelRecordReaderNext: the place for the record is null");
        if (!pReader->m_reader.Next(pReader->m_header)) {
            // The end of the records is no fault: the handle records success, while the returned
            // code tells the host's loop to stop.
            archive.Succeed();
            return static_cast<int32_t>(SORVEL_END_OF_RECORDS);
        }
        const CRecordHeader& header = pReader->m_header;
        pInfo->pName = header.m_strName.GetString();
        pInfo->nNameLength = header.m_strName.GetLength();
        pInfo->nVersion = header.m_nVersion;
        pInfo->nSize = header.m_nSize;
        pInfo->nIndex = header.m_nIndex;
        pInfo->nOffset = header.m_nOffset;
        pInfo->nDataOffset = header.m_nDataOffset;
        return archive.Succeed();
    });
}

// Reads up to nCount of the bytes left in the current record; success with *pnGot at 0 for a
// nonzero nCount means that the record is used up. When the image ends too early *pnGot stays 0,
// even if some bytes reached the buffer.
int32_t SorvelRecordReaderReadData(SorvelRecordReader* pReader, void* pBuf, uint32_t nCount,
                                   uint32_t* pnGot) {
    if (pnGot != nullptr) *pnGot = 0;
    if (pReader == nullptr) return SORVEL_ERR_MISUSE;
    SorvelArchive& archive = pReader->m_archive;
    return Guard(archive, [&] {
        if (pnGot == nullptr)
            return archive.Fail(SORVEL_ERR_MISUSE,
                                "SorvelRecordReaderReadData: the place for the count is null");
        if (pBuf == nullptr && nCount != 0) {
            std::string strWhy = "SorvelRecordReaderReadData: the buffer is null but its size is " +
                                 std::to_string(nCount);
            return archive.Fail(SORVEL_ERR_MISUSE, strWhy.c_str());
        }
        // A listing reads its holes back as 0 bytes, which would pass for the stream's contents,
        // so the call is refused before anything is read.
        if (IsListing(archive))
            return archive.Fail(SORVEL_ERR_MISUSE,
                                "SorvelRecordReaderReadData: a listing holds no stream bytes: "
                                "select the stream and read it");
        *pnGot = pReader->m_reader.ReadData(pBuf, nCount);
        return archive.Succeed();
    });
}

// Frees the reader but not the archive, which it merely refers to; the handle must outlive any
// other use of the reader. Null does nothing.
void SorvelRecordReaderFree(SorvelRecordReader* pReader) {
    delete pReader;
}
