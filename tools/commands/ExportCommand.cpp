/*
 * Writes each kept stream of a store to a file of its own, then a manifest built from the entries
 * gathered on the way, and commits the folder last. Both ways in, by path and by locked
 * descriptor, end in Export(), which scans the store three times with one reader: to settle the
 * kept records, to add up their sizes, and in WriteStreams() to copy the bytes. An error raised on
 * the way leaves Export() before Commit() is reached.
 */
#include "tools/commands/ExportCommand.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>
#include <vector>

#include "sorvel/FileException.h"
#include "tools/analysis/Crc32c.h"
#include "tools/analysis/ExportManifest.h"
#include "tools/analysis/ExportName.h"
#include "tools/analysis/KeptRecords.h"
#include "tools/analysis/StoreFileReader.h"
#include "tools/commands/CommandLocks.h"
#include "tools/files/ExportFolder.h"
#include "tools/files/NullFile.h"
#include "tools/files/ProgressFile.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"

namespace {

// Bytes read and written at a time.
constexpr uint32_t kPiece = 256 * 1024;
// Ends the messages of failures that come before Commit(); after it the words would be untrue.
constexpr const char* kNothingDone = "; nothing was exported";

// A file made new in the export's folder, written whole, flushed and closed; the CRC-32C
// of its bytes is counted as they go.
class COutputFile {
public:
    COutputFile(CExportFolder& folder, const std::string& strName)
        : m_strShown(folder.Shown(strName)), m_hFile(folder.MakeFile(strName)) {}
    // Closes the file when an exception comes before Close(). Once Close() has run, m_hFile is -1
    // and nothing is closed twice.
    ~COutputFile() {
        if (m_hFile >= 0) ::close(m_hFile);
    }
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    // write() may take fewer bytes than asked, so the loop goes on from where it stopped: 5 of 8
    // taken leaves 3. The CRC takes the whole buffer once, ahead of the loop, so a retry never
    // counts a byte twice.
    void Write(const void* pb, size_t nCount) {
        m_crc.Add(pb, nCount);
        const char* pch = static_cast<const char*>(pb);
        while (nCount != 0) {
            ssize_t n = ::write(m_hFile, pch, nCount);
            // A signal that came before any byte was written is no failure; the same bytes are
            // tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) Raise("cannot write");
            pch += n;
            nCount -= static_cast<size_t>(n);
        }
    }
    // Written back from now on; the folder flushes it before the rename.
    void Close() {
        ::sync_file_range(m_hFile, 0, 0, SYNC_FILE_RANGE_WRITE);
        // m_hFile is cleared before close() so that the destructor leaves the number alone when
        // Raise() throws. Linux frees the descriptor even when close() reports an error, and the
        // number may soon belong to another file.
        int h = m_hFile;
        m_hFile = -1;
        if (::close(h) != 0) Raise("cannot write");
    }
    uint32_t GetCrc32c() const noexcept { return m_crc.Get(); }

private:
    // Reads errno, so it has to follow the failed call directly.
    [[noreturn]] void Raise(const char* pszAction) const {
        throw CToolError(std::string(pszAction) + " '" + m_strShown + "': " + std::strerror(errno) +
                         kNothingDone);
    }

    std::string m_strShown;  // the file, as messages name it
    int m_hFile;             // open for writing, or -1 once closed
    CCrc32c m_crc;           // of the bytes written so far
};

}  // namespace

int CExportCommand::Run(const std::string& strFile, const std::string& strDir) {
    CStoreFileReader reader(strFile);
    return Export(reader, strFile, strDir);
}

int CExportCommand::Export(CStoreFileReader& reader, const std::string& strFile,
                           const std::string& strDir) {
    CKeptRecords kept(&reader);
    reader.Scan([&kept](const CRecordHeader& header) {
        kept.Add(header);
        return true;
    });
    kept.Finish();
    // This needs a scan of its own, because IsKept() can be asked only after Finish() has ended
    // the first. The sum serves the progress and the closing line.
    uint64_t nTotal = 0;
    reader.Scan([&](const CRecordHeader& header) {
        if (kept.IsKept(header)) nTotal += header.m_nSize;
        return true;
    });
    // Made after two full scans, so a store whose headers cannot be read raises before DIR is
    // touched.
    CExportFolder folder(strDir);
    const std::vector<CExportManifest::CEntry> entries =
        WriteStreams(reader, kept, folder, nTotal, strFile);
    std::ostringstream manifest;
    CExportManifest::Write(manifest, strFile, entries);
    const std::string strManifest = manifest.str();
    // The manifest follows the streams because it needs their CRCs, and it must be closed before
    // Commit().
    COutputFile out(folder, CExportName::kManifest);
    out.Write(strManifest.data(), strManifest.size());
    out.Close();
    folder.Commit();
    m_out << CTextForm::Escaped(strDir) << ": " << entries.size()
          << (entries.size() == 1 ? " stream" : " streams") << " of " << CTextForm::Escaped(strFile)
          << ", " << nTotal << (nTotal == 1 ? " byte" : " bytes") << ", and "
          << CExportName::kManifest << '\n';
    return 0;
}

std::vector<CExportManifest::CEntry> CExportCommand::WriteStreams(CStoreFileReader& reader,
                                                                  const CKeptRecords& kept,
                                                                  CExportFolder& folder,
                                                                  uint64_t nTotal,
                                                                  const std::string& strFile) {
    // Each kept stream's file name, in file order; a cut name that meets another is told
    // apart by a number.
    std::vector<CExportManifest::CEntry> entries;
    // The manifest's own name is taken from the start, so no stream's file can claim it.
    std::set<std::string> taken = {CExportName::kManifest};
    CNullFile counted;
    CProgressFile progress(counted, nTotal, m_pProgress,
                           "exporting " + CTextForm::Escaped(strFile));
    std::vector<uint8_t> piece;
    try {
        reader.Scan([&](const CRecordHeader& header) {
            if (!kept.IsKept(header)) return true;
            CExportManifest::CEntry entry;
            entry.m_strName.assign(header.m_strName.GetString(), header.m_strName.GetLength());
            entry.m_nVersion = header.m_nVersion;
            entry.m_nSize = header.m_nSize;
            std::string strFileName = CExportName::FileName(entry.m_strName);
            // insert() tests and claims a name in one step. If three streams all map to x, they
            // get x, x~2 and x~3.
            for (int n = 2; !taken.insert(strFileName).second; ++n)
                strFileName = CExportName::FileName(entry.m_strName) + "~" + std::to_string(n);
            entry.m_strFile = strFileName;
            COutputFile out(folder, strFileName);
            // A stream of 1000 bytes needs a buffer of 1000, a larger one at most kPiece. An empty
            // stream leaves the loop at once, yet still gets its empty file and its entry.
            piece.resize(std::min(kPiece, header.m_nSize));
            for (;;) {
                uint32_t n = reader.ReadData(piece.data(), static_cast<uint32_t>(piece.size()));
                if (n == 0) break;
                out.Write(piece.data(), n);
                progress.Write(piece.data(), n);
            }
            // Closing here keeps at most one stream's file open at a time, and an entry is added
            // only once its file has closed without error.
            out.Close();
            entry.m_nCrc32c = out.GetCrc32c();
            entries.push_back(std::move(entry));
            return true;
        });
    } catch (const CFileException& e) {
        // The store file changed under the shared lock (a host that takes none).
        throw CToolError(CTextForm::FileFault(e) + kNothingDone);
    }
    progress.Finish();
    return entries;
}

void CExportCommand::Declare(CLI::App& command) {
    command.description("Write every stream to a file of its own in DIR, with a manifest");
    command.add_option("FILE", m_strFile, "The store file")->required();
    command.add_option("DIR", m_strDir, "The folder, made when missing, else empty")->required();
}

CLockedFiles CExportCommand::GetFiles() const {
    CLockedFiles files;
    // DIR is not listed, as these are the store files to lock; the folder is handled by
    // CExportFolder.
    files.m_targets = {m_strFile};
    return files;
}

int CExportCommand::Run(CCommandContext& /*context*/, CCommandLocks& locks) {
    // The file that was locked, not the name again.
    CStoreFileReader reader(locks.GetTarget()->GetDescriptor(), m_strFile);
    return Export(reader, m_strFile, m_strDir);
}
