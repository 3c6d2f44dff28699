/*
 * Walks a store image from front to back through one loading archive and checks each length
 * against what the file really holds. The constructor takes the stream count, and each Next()
 * first uses up the previous record's bytes and then reads one header. ReadData() and SkipRest()
 * draw on the same m_nDataLeft, which keeps the archive exactly at the next header when Next()
 * needs it. Faults inside a record go through FailRecord(), which describes m_current, so that
 * member has to be up to date before anything is read for a record.
 */
#include "tools/RecordScanner.h"

#include <string>
#include <utility>

#include "sorvel/ByteOrder.h"
#include "tools/TextForm.h"
#include "tools/ToolError.h"

namespace {

// Long names are read in pieces of this size, so that a length the file does not back
// costs no more memory than the file holds.
constexpr uint32_t kNamePiece = 64 * 1024;

}  // namespace

CRecordScanner::CRecordScanner(CFile& file, std::string strFileName)
    : m_strFileName(std::move(strFileName)),
      m_ar(&file, CArchive::load),
      m_nCount(0),
      m_nNext(0),
      m_bAtEnd(false),
      m_nDataLeft(0),
      m_bNameKnown(false) {
    // Read as raw bytes so that the number received tells the cases apart: 0 is an empty file, 1
    // to 3 a cut count.
    uint8_t ab[4];
    uint32_t nGot = m_ar.Read(ab, sizeof ab);
    if (nGot == 0) throw CToolError(m_strFileName + ": not a store file: it is empty");
    if (nGot < sizeof ab) {
        throw CToolError(m_strFileName +
                         ": truncated: the file ends inside the stream count at byte " +
                         std::to_string(nGot));
    }
    int32_t nCount = static_cast<int32_t>(sorvel::LoadLittleEndian<uint32_t>(ab));
    // The count is signed in the file: the bytes ff ff ff ff are refused as -1, not taken as
    // 4294967295 records.
    if (nCount < 0) {
        throw CToolError(m_strFileName + ": negative stream count " + std::to_string(nCount) +
                         " at byte 0");
    }
    m_nCount = static_cast<uint32_t>(nCount);
}

CRecordScanner::~CRecordScanner() = default;

void CRecordScanner::FailRecord(const std::string& strKind, const std::string& strDetail) const {
    // Indexes start at 0 but messages count from 1, so index 1 is reported as record 2.
    std::string strRecord = "record " + std::to_string(m_current.m_nIndex + 1);
    if (m_bNameKnown) strRecord += " (" + CTextForm::Quoted(m_current.m_strName) + ")";
    throw CToolError(m_strFileName + ": " + strKind + (strKind.empty() ? "" : " ") + strRecord +
                     ": " + strDetail);
}

void CRecordScanner::ReadField(void* pBuf, uint32_t nCount, const char* pszField,
                               uint64_t nFieldOffset) {
    // Taken before the read, so that adding the bytes received gives the offset where the file
    // ends. It can lie past nFieldOffset, because a long name's length is read in several steps
    // that all report the start of the name.
    uint64_t nHere = m_ar.GetPosition();
    uint32_t nGot = m_ar.Read(pBuf, nCount);
    if (nGot < nCount) {
        FailRecord("truncated", std::string("the file ends inside its ") + pszField +
                                    " (from byte " + std::to_string(nFieldOffset) + ") at byte " +
                                    std::to_string(nHere + nGot));
    }
}

int32_t CRecordScanner::ReadInt32(const char* pszField) {
    uint8_t ab[4];
    ReadField(ab, sizeof ab, pszField, m_ar.GetPosition());
    return static_cast<int32_t>(sorvel::LoadLittleEndian<uint32_t>(ab));
}

// The length takes one of three forms. A first byte below ff is the length itself: 05 means 5.
// After ff come two bytes, so ff 2c 01 means 300. If those two are ff ff, four more follow, so ff
// ff ff 70 11 01 00 means 70000. The numbers are little-endian.
void CRecordScanner::ReadName(CStreamRecord& rec) {
    uint64_t nStart = m_ar.GetPosition();
    uint8_t bMarker;
    ReadField(&bMarker, 1, "name", nStart);
    uint32_t nLength = bMarker;
    if (bMarker == 0xFF) {
        uint8_t ab[4];
        ReadField(ab, 2, "name", nStart);
        uint16_t nShort = sorvel::LoadLittleEndian<uint16_t>(ab);
        // The bytes fe ff load as 0xFFFE; without this test they would pass as a length of 65534.
        if (nShort == 0xFFFE) {
            FailRecord("", "bad string form of the name at byte " + std::to_string(nStart) +
                               ": the marker ff fe ff stands for no length form");
        }
        nLength = nShort;
        if (nShort == 0xFFFF) {
            ReadField(ab, 4, "name", nStart);
            nLength = sorvel::LoadLittleEndian<uint32_t>(ab);
        }
    }
    std::string strName;
    // Grows the name by one piece and fills that piece before growing again, so a false length of
    // 4 GB fails at the first short read instead of allocating it. A name of 150000 characters is
    // read as 65536, 65536 and 18928. An empty name skips the loop.
    while (strName.size() < nLength) {
        uint32_t nPiece = nLength - static_cast<uint32_t>(strName.size());
        if (nPiece > kNamePiece) nPiece = kNamePiece;
        size_t nHave = strName.size();
        strName.resize(nHave + nPiece);
        uint32_t nGot = m_ar.Read(&strName[nHave], nPiece);
        if (nGot < nPiece) {
            FailRecord("truncated", "the file ends inside its name of " + std::to_string(nLength) +
                                        " characters (from byte " + std::to_string(nStart) +
                                        ") at byte " + std::to_string(m_ar.GetPosition()));
        }
    }
    rec.m_strName = CString(strName.data(), nLength);
    // Counts the length prefix too: a name of 5 characters has a field of 6 bytes.
    rec.m_nNameFieldSize = m_ar.GetPosition() - nStart;
}

void CRecordScanner::SkipRest() {
    if (m_nDataLeft == 0) return;
    uint64_t nFrom = m_ar.GetPosition();
    // A skip that covers less than was asked means that the file ended; the start plus the part
    // covered is the offset of that end.
    uint64_t nSkipped = m_ar.Skip(m_nDataLeft);
    if (nSkipped < m_nDataLeft) {
        FailRecord("truncated", "its " + std::to_string(m_current.m_nSize) + " bytes from byte " +
                                    std::to_string(m_current.m_nDataOffset) +
                                    " run past the end of the file at byte " +
                                    std::to_string(nFrom + nSkipped));
    }
    m_nDataLeft = 0;
}

void CRecordScanner::CheckEnd() {
    uint64_t nEnd = m_ar.GetPosition();
    // Probes for the end by reading one byte, since getting nothing is the proof that the image is
    // the last thing in the file.
    uint8_t b;
    if (m_ar.Read(&b, 1) == 0) return;
    // The 1 is the probe byte already consumed: with 3 extra bytes, the skip covers the other 2.
    uint64_t nExtra = 1 + m_ar.Skip(UINT64_MAX);
    throw CToolError(m_strFileName + ": bytes after the image: " + std::to_string(nExtra) +
                     (nExtra == 1 ? " byte" : " bytes") + " from byte " + std::to_string(nEnd) +
                     " follow the last of " + std::to_string(m_nCount) +
                     (m_nCount == 1 ? " record" : " records"));
}

bool CRecordScanner::Next(CStreamRecord& rec) {
    if (m_bAtEnd) return false;
    // Comes before the count test so that the last record's bytes are checked as well, not just
    // those of records with a successor.
    SkipRest();
    if (m_nNext == m_nCount) {
        CheckEnd();
        m_bAtEnd = true;
        return false;
    }
    // Reset before the new name is read; otherwise a fault inside that name would be reported
    // under the previous record's name.
    m_bNameKnown = false;
    m_current = CStreamRecord();
    m_current.m_nIndex = m_nNext;
    m_current.m_nOffset = m_ar.GetPosition();
    ReadName(m_current);
    m_bNameKnown = true;
    m_current.m_nVersion = ReadInt32("version");
    // Kept from before the read, so that the message for a negative size points at the field and
    // not past it.
    uint64_t nSizeOffset = m_ar.GetPosition();
    int32_t nSize = ReadInt32("size");
    if (nSize < 0) {
        FailRecord("", "negative size " + std::to_string(nSize) + " at byte " +
                           std::to_string(nSizeOffset));
    }
    m_current.m_nSize = static_cast<uint32_t>(nSize);
    m_current.m_nDataOffset = m_ar.GetPosition();
    m_nDataLeft = m_current.m_nSize;
    ++m_nNext;
    // The caller gets a copy; m_current stays behind for the messages of later ReadData() and
    // SkipRest() calls.
    rec = m_current;
    return true;
}

uint32_t CRecordScanner::ReadData(void* pBuf, uint32_t nCount) {
    // Keeps a large buffer from running into the next header: with 10 bytes left, a request for
    // 4096 reads 10, and the next call returns 0.
    if (nCount > m_nDataLeft) nCount = m_nDataLeft;
    if (nCount == 0) return 0;
    uint64_t nFrom = m_ar.GetPosition();
    uint32_t nGot = m_ar.Read(pBuf, nCount);
    if (nGot < nCount) {
        FailRecord("truncated", "its " + std::to_string(m_current.m_nSize) + " bytes from byte " +
                                    std::to_string(m_current.m_nDataOffset) +
                                    " run past the end of the file at byte " +
                                    std::to_string(nFrom + nGot));
    }
    m_nDataLeft -= nGot;
    return nGot;
}
