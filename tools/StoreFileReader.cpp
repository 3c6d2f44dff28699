/*
 * Reads a store file in passes, handing each record header to a visitor and turning archive faults
 * into one-line errors that begin with the file's name. Scan() starts a pass with a new archive
 * and record reader, which ReadData() then shares. A file opened here by path can be gone over
 * again; one given by the caller gets a single pass.
 */
#include "tools/StoreFileReader.h"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "sorvel/ArchiveException.h"
#include "tools/TextForm.h"
#include "tools/ToolError.h"

class CStoreFileReader::CRewindableFile final : public CFile {
public:
    explicit CRewindableFile(const std::string& strPath) : CFile(strPath.c_str(), modeRead) {}

    // Pipes cannot go back: the second pass of a command fails on them, saying so.
    void SeekToStart() {
        if (::lseek(m_hFile, 0, SEEK_SET) != 0)
            throw CFileException("cannot go back to the start of", errno, GetFilePath());
    }
};

CStoreFileReader::CStoreFileReader(std::string strPath)
    : m_strName(std::move(strPath)),
      m_pOwned(std::make_unique<CRewindableFile>(m_strName)),
      m_pFile(m_pOwned.get()) {}

// m_pOwned stays null, which is how later calls know that the file cannot be rewound. Only its
// address is kept, so the file must outlive this object.
CStoreFileReader::CStoreFileReader(CFile& file, std::string strName)
    : m_strName(std::move(strName)), m_pFile(&file) {}

// Defaulted here because m_pOwned can delete a CRewindableFile only where that class is complete.
CStoreFileReader::~CStoreFileReader() = default;

void CStoreFileReader::Raise(const char* pszWords) const {
    // The words go through OneLine(), not Escaped(), so backslashes and quotes already in them are
    // left alone.
    throw CToolError(CTextForm::Escaped(m_strName) + ": " + CTextForm::OneLine(pszWords));
}

void CStoreFileReader::StartPass() {
    // The reader was built on the archive, so it goes first.
    m_pReader.reset();
    m_pArchive.reset();
    // The first pass does not seek, so a pipe can still be read once.
    if (m_bRead) {
        // Misuse of the program's own classes, not a fault of the file.
        if (!m_pOwned) throw std::logic_error("a file given to CStoreFileReader is read once");
        m_pOwned->SeekToStart();
    }
    m_bRead = true;
    m_pArchive = std::make_unique<CArchive>(m_pFile, CArchive::load);
    m_pReader = std::make_unique<CRecordReader>(*m_pArchive);
}

CFile& CStoreFileReader::Rewind() {
    if (!m_pOwned) throw std::logic_error("a file given to CStoreFileReader is read once");
    m_pReader.reset();
    m_pArchive.reset();
    m_pOwned->SeekToStart();
    return *m_pOwned;
}

void CStoreFileReader::CheckEnd() {
    // Taken before the probing read, which moves the position: with an image ending at byte 40 of
    // a 43-byte file, the read takes 1, Skip() 2, and the message says 3 bytes from byte 40.
    uint64_t nEnd = m_pArchive->GetPosition();
    uint8_t b;
    if (m_pArchive->Read(&b, 1) == 0) return;
    uint64_t nExtra = 1 + m_pArchive->Skip(UINT64_MAX);
    uint32_t nCount = m_pReader->GetCount();
    std::string strWords = "bytes after the image: " + std::to_string(nExtra) +
                           (nExtra == 1 ? " byte" : " bytes") + " from byte " +
                           std::to_string(nEnd) + " follow ";
    if (m_pReader->IsCountNegative()) {
        strWords += "its negative stream count, which announces no records";
    } else {
        strWords +=
            "the last of " + std::to_string(nCount) + (nCount == 1 ? " record" : " records");
    }
    Raise(strWords.c_str());
}

bool CStoreFileReader::Scan(const CVisitor& fnVisit) {
    StartPass();
    try {
        // A file of no bytes at all is not a store file with a cut count.
        try {
            m_pArchive->FillBuffer(1);
        } catch (const CArchiveException& e) {
            if (e.m_cause != CArchiveException::endOfFile) throw;
            Raise("not a store file: it is empty");
        }
        m_pReader->ReadCount();
        CRecordHeader header;
        while (m_pReader->Next(header)) {
            // A visitor that stops the scan also skips CheckEnd(), so trailing bytes go
            // unreported.
            if (!fnVisit(header)) return false;
        }
        CheckEnd();
    } catch (const CArchiveException& e) {
        Raise(e.what());
    }
    return true;
}

// Needs the reader that Scan() sets up, and takes data from wherever that pass now stands.
uint32_t CStoreFileReader::ReadData(void* pBuf, uint32_t nCount) {
    try {
        return m_pReader->ReadData(pBuf, nCount);
    } catch (const CArchiveException& e) {
        Raise(e.what());
    }
}
