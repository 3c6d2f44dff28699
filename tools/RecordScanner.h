// CRecordScanner: reads a store file's record headers in file order, passing over the
// stream bytes, so that listing or checking a file of any size takes constant memory
// (besides the names themselves).
//
// The file holds one store image and nothing else:
//     image  := count:i32 record*count
//     record := name:string version:i32 size:i32 bytes:u8*size
// Next() reads one header after another and, when it returns false, has made sure that
// the last record's bytes are all there and that nothing follows the image. Between
// two Next() calls the caller may read the current record's bytes with ReadData();
// what it leaves unread is passed over (a disk file seeks).
//
// Every fault raises CToolError with one line naming the file, the fault and its byte
// offset: a truncated count or record, a negative count or size, a name in a string
// form that does not exist, bytes after the image. Nothing is allocated for a length
// that the file's data does not back. Failures of the file itself come through as the
// file raises them (CFileException).
#ifndef SORVEL_TOOLS_RECORDSCANNER_H
#define SORVEL_TOOLS_RECORDSCANNER_H

#include <cstdint>
#include <memory>
#include <string>

#include "sorvel/Archive.h"
#include "sorvel/File.h"
#include "tools/StreamRecord.h"

class CRecordScanner {
public:
    // Reads the stream count. strFileName names the file in errors.
    // REQUIRES: file is positioned at the start of the image and outlives the scanner.
    CRecordScanner(CFile& file, std::string strFileName);
    ~CRecordScanner();
    CRecordScanner(const CRecordScanner&) = delete;
    CRecordScanner& operator=(const CRecordScanner&) = delete;

    // The number of records that the count announces.
    uint32_t GetCount() const noexcept { return m_nCount; }

    // Reads the next record's header into rec and returns true; after the last record,
    // checks the end of the file and returns false.
    bool Next(CStreamRecord& rec);
    // Copies up to nCount of the current record's bytes that were not read yet into
    // pBuf and returns how many; 0 once they are all read. Raises CToolError when the
    // file ends inside them.
    uint32_t ReadData(void* pBuf, uint32_t nCount);

    // Bytes of the file consumed so far.
    uint64_t GetPosition() const noexcept { return m_ar.GetPosition(); }

private:
    // Reads exactly nCount bytes, or raises "truncated" naming pszField.
    void ReadField(void* pBuf, uint32_t nCount, const char* pszField, uint64_t nFieldOffset);
    int32_t ReadInt32(const char* pszField);
    void ReadName(CStreamRecord& rec);
    // Passes over the current record's remaining bytes.
    void SkipRest();
    void CheckEnd();
    // "FILE: truncated record 2 ('beta'): ..." for the record being read.
    [[noreturn]] void FailRecord(const std::string& strKind, const std::string& strDetail) const;

    std::string m_strFileName;  // names the file in errors
    CArchive m_ar;              // reads the file, loading
    uint32_t m_nCount;          // records announced by the count
    uint32_t m_nNext;           // index of the next record to read
    bool m_bAtEnd;              // the end was checked
    CStreamRecord m_current;    // the header read last (its name is kept for errors)
    uint32_t m_nDataLeft;       // bytes of the current record not read yet
    bool m_bNameKnown;          // m_current's name has been read
};

#endif  // SORVEL_TOOLS_RECORDSCANNER_H
