/*
 * Reads one open store file in passes. StartPass() goes back to the first byte where it must and
 * builds a fresh archive and record reader; Scan() then takes the count, the headers and
 * CheckEnd() in that order, while ReadData() draws on the same record reader from inside the
 * visitor. ReadAt() goes by the descriptor instead and leaves the pass alone. Archive exceptions
 * leave Scan() and ReadData() as one-line tool errors that carry the file's name.
 */
#include "tools/analysis/StoreFileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "sorvel/ArchiveException.h"
#include "sorvel/FileException.h"
#include "sorvel/StoreFormat.h"
#include "tools/analysis/NameOrder.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"

class CStoreFileReader::CRewindableFile final : public CFile {
public:
    explicit CRewindableFile(const std::string& strPath) : CFile(strPath.c_str(), modeRead) {}
    CRewindableFile(int hFile, const std::string& strPath) : CFile(hFile, strPath.c_str()) {}

    int GetDescriptor() const noexcept { return m_hFile; }
    bool IsRegular() const noexcept {
        struct stat st;
        // A failed fstat counts as not regular, so ReadAt() is then refused.
        return ::fstat(m_hFile, &st) == 0 && S_ISREG(st.st_mode);
    }

    // Pipes cannot go back: the second pass of a command fails on them, saying so.
    void SeekToStart() {
        if (::lseek(m_hFile, 0, SEEK_SET) != 0)
            throw CFileException("cannot go back to the start of", errno, GetFilePath());
    }
};

// The members are initialised in the order the class declares them: m_strName takes the path
// first, and the file is opened from it, as strPath has been moved from by then.
CStoreFileReader::CStoreFileReader(std::string strPath)
    : m_strName(std::move(strPath)),
      m_pOwned(std::make_unique<CRewindableFile>(m_strName)),
      m_bRegular(m_pOwned->IsRegular()),
      m_pFile(m_pOwned.get()) {}

CStoreFileReader::CStoreFileReader(int hFile, std::string strName)
    : m_strName(std::move(strName)), m_pFile(nullptr) {
    // The duplicate shares its file offset with hFile, so reading here moves the caller's position
    // too. Close-on-exec keeps it out of programs started later.
    int hOwn = ::fcntl(hFile, F_DUPFD_CLOEXEC, 0);
    if (hOwn < 0) throw CFileException("cannot read", errno, m_strName.c_str());
    // Until the file object exists nothing else would close the duplicate.
    try {
        m_pOwned = std::make_unique<CRewindableFile>(hOwn, m_strName);
    } catch (...) {
        ::close(hOwn);
        throw;
    }
    m_bRegular = m_pOwned->IsRegular();
    m_pFile = m_pOwned.get();
}

// m_pOwned stays empty and m_bRegular false, so Rewind() and ReadAt() refuse such a reader, and
// CheckEnd() bounds its count as it does for a pipe.
CStoreFileReader::CStoreFileReader(CFile& file, std::string strName)
    : m_strName(std::move(strName)), m_pFile(&file) {}

CStoreFileReader::~CStoreFileReader() = default;

void CStoreFileReader::Raise(const char* pszWords) const {
    throw CToolError(m_strName, CTextForm::OneLine(pszWords));
}

void CStoreFileReader::StartPass() {
    // The record reader works on the archive, so it goes first.
    m_pReader.reset();
    m_pArchive.reset();
    // Misuse of the program's own classes, not a fault of the file.
    if (m_bRead && !m_pOwned)
        throw std::logic_error("a file given to CStoreFileReader is read once");
    // A regular file goes back to its start before every pass: its descriptor may be
    // shared with another reader of the same file.
    if (m_pOwned && (m_bRead || m_bRegular)) m_pOwned->SeekToStart();
    // Set after the seek above, so the first pass over a pipe does without one and only a second
    // pass fails.
    m_bRead = true;
    m_pArchive = std::make_unique<CArchive>(m_pFile, CArchive::load);
    m_pReader = std::make_unique<CRecordReader>(*m_pArchive);
}

CFile& CStoreFileReader::Rewind() {
    if (!m_pOwned) throw std::logic_error("a file given to CStoreFileReader is read once");
    // With the pass gone, GetPosition() gives 0 and IsCountNegative() false until the next Scan().
    m_pReader.reset();
    m_pArchive.reset();
    m_pOwned->SeekToStart();
    return *m_pOwned;
}

int CStoreFileReader::GetDescriptor() const noexcept {
    return m_pOwned ? m_pOwned->GetDescriptor() : -1;
}

void CStoreFileReader::ReadAt(uint64_t nOffset, void* pBuf, uint32_t nCount) const {
    if (!m_bRegular) throw std::logic_error("CStoreFileReader::ReadAt needs a regular file");
    uint8_t* pb = static_cast<uint8_t*>(pBuf);
    uint32_t nDone = 0;
    // pread may return less than was asked. For 8 bytes at offset 100 of a file that ends at 105,
    // the first call gives 5, the next 0, and the fault names byte 105.
    while (nDone < nCount) {
        ssize_t n = ::pread(GetDescriptor(), pb + nDone, nCount - nDone,
                            static_cast<off_t>(nOffset + nDone));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw CFileException("cannot read from", errno, m_strName.c_str());
        if (n == 0) {
            throw CToolError(m_strName + ": the file changed while it was read: it ends at byte " +
                             std::to_string(nOffset + nDone));
        }
        nDone += static_cast<uint32_t>(n);
    }
}

bool CStoreFileReader::FindKept(const std::string& strName, CRecordHeader& header) {
    const CString strWanted(strName.c_str());
    bool bFound = false;
    Scan([&](const CRecordHeader& current) {
        if (CNameOrder::Same(current.m_strName, strWanted)) {
            // A later match overwrites an earlier one, and the visitor never stops the scan, so
            // the last record wins and the end of the file is checked too. Without a match header
            // is left as it was.
            header = current;
            bFound = true;
        }
        return true;
    });
    return bFound;
}

void CStoreFileReader::CheckEnd() {
    // Taken before the probe below reads a byte, so the fault names the first byte past the image.
    uint64_t nEnd = m_pArchive->GetPosition();
    uint8_t b;
    if (m_pArchive->Read(&b, 1) == 0) return;
    // A pipe that never ends (zeros from /dev/zero) is told after a bounded look.
    uint64_t nLimit = m_bRegular ? UINT64_MAX : kMaxCountedAfterEnd - 1;
    uint64_t nExtra = 1 + m_pArchive->Skip(nLimit);
    // A pipe with exactly 1048576 extra bytes is counted in full; only one more readable byte
    // makes it "more than".
    bool bCut = !m_bRegular && nExtra == kMaxCountedAfterEnd && m_pArchive->Read(&b, 1) != 0;
    uint32_t nCount = m_pReader->GetCount();
    std::string strWords = "bytes after the image: " + std::string(bCut ? "more than " : "") +
                           std::to_string(nExtra) + (nExtra == 1 ? " byte" : " bytes") +
                           " from byte " + std::to_string(nEnd) + " follow ";
    if (m_pReader->IsCountNegative()) {
        strWords += "its negative stream count, which announces no records";
    } else {
        strWords +=
            "the last of " + std::to_string(nCount) + (nCount == 1 ? " record" : " records");
    }
    if (bCut) strWords += " (the input was read no further)";
    Raise(strWords.c_str());
}

bool CStoreFileReader::Scan(const CVisitor& fnVisit) {
    StartPass();
    try {
        // A file of no bytes at all is not a store file with a cut count.
        try {
            // Only makes sure that a byte is there; ReadCount() still gets it. Causes other than
            // the end of the file go on to the outer handler.
            m_pArchive->FillBuffer(1);
        } catch (const CArchiveException& e) {
            if (e.m_cause != CArchiveException::endOfFile) throw;
            Raise("not a store file: it is empty");
        }
        m_pReader->ReadCount();
        CRecordHeader header;
        while (m_pReader->Next(header)) {
            // A stopped scan skips CheckEnd(), so false says nothing about the rest of the file.
            if (!fnVisit(header)) return false;
        }
        CheckEnd();
    } catch (const CArchiveException& e) {
        Raise(e.what());
    }
    return true;
}

uint32_t CStoreFileReader::ReadData(void* pBuf, uint32_t nCount) {
    try {
        // Needs a pass begun by Scan(): m_pReader is null before that and is not tested here.
        return m_pReader->ReadData(pBuf, nCount);
    } catch (const CArchiveException& e) {
        Raise(e.what());
    }
}

std::string CStoreFileReader::NameFormFault(const CRecordHeader& header) {
    uint32_t nLength = header.m_strName.GetLength();
    uint64_t nShortest = sorvel::format::NameFieldSize(nLength);
    if (header.m_nNameFieldSize == nShortest) return std::string();
    // m_nIndex counts from 0, the words from 1. Taking the characters off both sizes leaves the
    // length bytes: if 2 characters need a field of 3 and the record has 5, it says 1-byte, not 3.
    return "record " + std::to_string(header.m_nIndex + 1) + " (" +
           CTextForm::Quoted(header.m_strName) + "): bad string form of the name at byte " +
           std::to_string(header.m_nOffset) + ": " + std::to_string(nLength) +
           " characters take a " + std::to_string(nShortest - nLength) + "-byte length, not " +
           std::to_string(header.m_nNameFieldSize - nLength);
}
