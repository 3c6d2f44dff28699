// CStoreFileReader: a store file read record by record through the layer's CRecordReader,
// so that the program sees every record exactly as loading does, with the checks that
// are about the file rather than the image: a store file holds one store image and
// nothing else, so an empty file is not a store file and bytes after the image are a
// fault. doc/store-format.md describes the image.
//
// Scan() reads the file from its first byte: the count, then each record's header,
// handed to a visitor in file order. The visitor may take the record's bytes with
// ReadData() (what it leaves, the scan passes over; a disk file seeks) and returns false
// to stop the scan there. A scan that is not stopped checks the whole file, its end
// included. A negative count is no records, as loading reads it (IsCountNegative()).
//
// A reader made from a path opens the file once, and one made over a descriptor (a
// locked file, CFileLock) reads a duplicate of it: each further Scan(), and Rewind(),
// go back to the first byte of that same open file and never open the path again, so
// every pass of a command reads one file even while another program renames a new one
// over the path. A reader made over a file opened elsewhere reads it once. ReadAt()
// reads bytes at an offset of a regular file without moving a scan.
//
// Every fault of the file's content raises CToolError with one line: the file's name
// and the reader's words with the byte offset of the field at fault ("data.sv: the data
// ends inside the size of stream 'ab' (at byte 11)"); control bytes of quoted names are
// written as \xHH. What the file itself raises comes through as CFileException. Bytes
// after the image are counted to the end of a regular file; of a pipe, which may never
// end, only up to kMaxCountedAfterEnd.
// Memory: the archive's buffer and the header being read; a length that the data does
// not back costs no more than the data there is and a piece of 1 MiB (the layer's
// string reader gathers such a name in pieces; a stream's bytes are passed over).
#ifndef SORVEL_TOOLS_ANALYSIS_STOREFILEREADER_H
#define SORVEL_TOOLS_ANALYSIS_STOREFILEREADER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sorvel/Archive.h"
#include "sorvel/File.h"
#include "sorvel/RecordHeader.h"
#include "sorvel/RecordReader.h"

class CStoreFileReader {
public:
    // Called with each record's header in file order; false stops the scan.
    using CVisitor = std::function<bool(const CRecordHeader& header)>;

    // Bytes after the image that a pipe is read for before the fault is told.
    static constexpr uint64_t kMaxCountedAfterEnd = 1 << 20;

    // Opens the file at strPath for reading. Raises CFileException when it cannot.
    explicit CStoreFileReader(std::string strPath);
    // Reads a duplicate of the open descriptor hFile from its first byte, naming the
    // file strName; hFile stays the caller's, with its lock.
    CStoreFileReader(int hFile, std::string strName);
    // Reads file from where it is, naming it strName in faults; Scan() runs once.
    // REQUIRES: file outlives the reader.
    CStoreFileReader(CFile& file, std::string strName);
    ~CStoreFileReader();
    CStoreFileReader(const CStoreFileReader&) = delete;
    CStoreFileReader& operator=(const CStoreFileReader&) = delete;

    const std::string& GetName() const noexcept { return m_strName; }

    // Reads the file from its first byte, handing each header to fnVisit; true when the
    // scan went to the end of the file and found it sound.
    bool Scan(const CVisitor& fnVisit);
    // During a scan: copies up to nCount of the current record's bytes that were not
    // read yet into pBuf and returns how many; 0 once all are read.
    uint32_t ReadData(void* pBuf, uint32_t nCount);

    // After a scan has read the count: it was negative, and loading reads no records.
    bool IsCountNegative() const noexcept { return m_pReader && m_pReader->IsCountNegative(); }
    // Bytes of the file that the last scan read (the file's length, after a whole scan).
    uint64_t GetPosition() const noexcept { return m_pArchive ? m_pArchive->GetPosition() : 0; }

    // Goes back to the file's first byte and hands out the file, for a store to load it;
    // the next Scan() goes back again. Only for a reader made from a path or descriptor.
    CFile& Rewind();

    // Scans the whole file and puts into header the record that loading keeps for the
    // name strName: the last whose name is the same as names compare (CNameOrder).
    // False when no record names that stream.
    bool FindKept(const std::string& strName, CRecordHeader& header);

    // The fault of a record whose name takes more length bytes than a writer uses, in
    // words without the file's name; "" when its form is the shortest. Loading reads any
    // length form, so only a check of the file calls it a fault.
    static std::string NameFormFault(const CRecordHeader& header);

    // The open descriptor of a reader made from a path or descriptor, else -1.
    int GetDescriptor() const noexcept;
    // A regular file, which ReadAt() can read.
    bool IsRegularFile() const noexcept { return m_bRegular; }
    // Copies nCount bytes from byte nOffset of the file into pBuf without moving the
    // scan. Raises CToolError when the file ends first, CFileException when it cannot.
    // REQUIRES: IsRegularFile().
    void ReadAt(uint64_t nOffset, void* pBuf, uint32_t nCount) const;

private:
    // A disk file that can go back to its first byte.
    class CRewindableFile;

    // Makes the archive and the record reader for a pass from the file's first byte.
    void StartPass();
    // Raises "bytes after the image" when the file holds more than the image.
    void CheckEnd();
    // "NAME: " and the words of a fault of the content, on one line.
    [[noreturn]] void Raise(const char* pszWords) const;

    std::string m_strName;                      // names the file in faults
    std::unique_ptr<CRewindableFile> m_pOwned;  // the file when the reader opened it
    bool m_bRegular = false;                    // m_pOwned is a regular file
    CFile* m_pFile;                             // the file read, owned or not
    bool m_bRead = false;                       // a pass has begun on the file
    std::unique_ptr<CArchive> m_pArchive;       // the current pass's archive, loading
    std::unique_ptr<CRecordReader> m_pReader;   // the current pass's reader over it
};

#endif  // SORVEL_TOOLS_ANALYSIS_STOREFILEREADER_H
