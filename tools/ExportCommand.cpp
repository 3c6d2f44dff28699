/*
 * Copies the kept streams of a store file into a new or empty folder, one file per stream, and
 * then writes a manifest that lists them. The store is scanned three times: to let CKeptRecords
 * work out which records count, to add up their sizes, and to copy their bytes. The folder is
 * opened between the second and third scan, and files are made relative to its descriptor, so they
 * land in the folder that was checked. The manifest comes last, so a run that fails while copying
 * leaves none behind.
 */
#include "tools/ExportCommand.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>
#include <vector>

#include "sorvel/FileException.h"
#include "tools/ExportManifest.h"
#include "tools/ExportName.h"
#include "tools/KeptRecords.h"
#include "tools/NullFile.h"
#include "tools/ProgressFile.h"
#include "tools/StoreFileReader.h"
#include "tools/TextForm.h"
#include "tools/ToolError.h"

namespace {

// Bytes read and written at a time.
constexpr uint32_t kPiece = 256 * 1024;

// Reads errno as the failed call left it, so nothing that may change errno should run in between.
[[noreturn]] void RaiseSystem(const char* pszAction, const std::string& strPath) {
    throw CToolError(std::string(pszAction) + " '" + strPath + "': " + std::strerror(errno));
}

// The folder to export into, open: made when missing, else an empty folder. Only the
// path's last part is the export's own: a link there is refused (it would send the files
// wherever it points), while links on the way to it are the kernel's business.
int OpenTargetFolder(const std::string& strDir) {
    size_t nEnd = strDir.find_last_not_of('/');
    // With a slash at its end the kernel would follow a link in the last part, so trailing slashes
    // go: "a/b//" becomes "a/b", with parent "a" and name "b". A path of slashes alone becomes
    // "/", opened below as "." in "/".
    const std::string strTrimmed = nEnd == std::string::npos ? "/" : strDir.substr(0, nEnd + 1);
    size_t nSlash = strTrimmed.rfind('/');
    const std::string strParent = nSlash == std::string::npos ? "."
                                  : nSlash == 0               ? "/"
                                                              : strTrimmed.substr(0, nSlash);
    const std::string strName =
        strTrimmed == "/" ? "." : strTrimmed.substr(nSlash == std::string::npos ? 0 : nSlash + 1);
    // O_PATH is enough for the calls relative to the parent and needs no right to list it. The
    // folder is made and opened through this one descriptor, so both calls act in the same parent.
    const int hParent = ::open(strParent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (hParent < 0) RaiseSystem("cannot make the folder", strDir);
    struct CParent {
        int h;
        ~CParent() { ::close(h); }
    } parent{hParent};
    // EEXIST is no fault yet: the name may be a folder, a file or a link, and the open below tells
    // which.
    if (::mkdirat(hParent, strName.c_str(), 0777) != 0 && errno != EEXIST)
        RaiseSystem("cannot make the folder", strDir);
    // Made just now or there before, what is opened is a folder that is no link.
    int hDir = ::openat(hParent, strName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (hDir < 0) {
        // fstatat may overwrite errno, so the open's own error is put aside and restored for the
        // tests that follow.
        const int nError = errno;
        struct stat st;
        // The error alone does not tell a link from a file: with O_DIRECTORY and O_NOFOLLOW
        // together, a link can give ENOTDIR as well.
        const bool bLink = ::fstatat(hParent, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISLNK(st.st_mode);
        errno = nError;
        if (bLink) {
            throw CToolError(CTextForm::Escaped(strDir) +
                             ": is a symbolic link; export writes into a new or empty folder, "
                             "not through a link");
        }
        if (errno == ENOTDIR) throw CToolError(strDir + ": not a folder");
        RaiseSystem("cannot open the folder", strDir);
    }
    // closedir closes the descriptor that fdopendir was given, so the listing works on a duplicate
    // and hDir stays open for the caller.
    int hList = ::dup(hDir);
    DIR* pDir = hList < 0 ? nullptr : ::fdopendir(hList);
    if (pDir == nullptr) {
        ::close(hDir);
        RaiseSystem("cannot read the folder", strDir);
    }
    bool bEmpty = true;
    while (const dirent* pEntry = ::readdir(pDir)) {
        if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0) {
            bEmpty = false;
            break;
        }
    }
    ::closedir(pDir);
    if (!bEmpty) {
        ::close(hDir);
        throw CToolError(strDir + ": the folder is not empty (export into a new or empty folder)");
    }
    // The caller owns the descriptor and must close it.
    return hDir;
}

// A file made new in the folder, written whole and closed.
class COutputFile {
public:
    COutputFile(int hDir, const std::string& strName, std::string strShown)
        : m_strShown(std::move(strShown)) {
        // O_EXCL fails on a name that exists, a link included, so a file that appeared after the
        // folder was found empty is not overwritten.
        m_hFile = ::openat(hDir, strName.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_hFile < 0) RaiseSystem("cannot make", m_strShown);
    }
    ~COutputFile() {
        // The file is still open here only when Close() was not reached, as when a write threw.
        if (m_hFile >= 0) ::close(m_hFile);
    }
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    void Write(const void* pb, size_t nCount) {
        const char* pch = static_cast<const char*>(pb);
        while (nCount != 0) {
            // write may take fewer bytes than asked: of 262144 bytes it may take 100000, and the
            // next turn offers the other 162144.
            ssize_t n = ::write(m_hFile, pch, nCount);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) RaiseSystem("cannot write", m_strShown);
            pch += n;
            nCount -= static_cast<size_t>(n);
        }
    }
    void Close() {
        int h = m_hFile;
        // Cleared before closing, so that when close fails and this throws, the destructor does
        // not close the same number again. Some file systems report a failed write only at close,
        // so its result counts as one.
        m_hFile = -1;
        if (::close(h) != 0) RaiseSystem("cannot write", m_strShown);
    }

private:
    std::string m_strShown;
    int m_hFile;
};

}  // namespace

int CExportCommand::Run(const std::string& strFile, const std::string& strDir) {
    CStoreFileReader reader(strFile);
    CKeptRecords kept(&reader);
    uint64_t nTotal = 0;
    reader.Scan([&kept](const CRecordHeader& header) {
        kept.Add(header);
        return true;
    });
    kept.Finish();
    // A second scan is needed because a record is known to be kept only when no later one has its
    // name, which takes the whole file to learn.
    reader.Scan([&](const CRecordHeader& header) {
        if (kept.IsKept(header)) nTotal += header.m_nSize;
        return true;
    });

    // Each kept stream's file name, in file order; a cut name that meets another is told
    // apart by a number.
    std::vector<CExportManifest::CEntry> entries;
    // The manifest's name is taken from the start, so a stream whose file name comes out the same
    // gets "~2" at its end.
    std::set<std::string> taken = {CExportName::kManifest};
    const int hDir = OpenTargetFolder(strDir);
    struct CFolder {
        int h;
        ~CFolder() { ::close(h); }
    } folder{hDir};
    const std::string strPrefix = strDir.empty() || strDir.back() == '/' ? strDir : strDir + "/";

    CNullFile counted;
    CProgressFile progress(counted, nTotal, m_pProgress, "exporting " + strFile);
    std::vector<uint8_t> piece;
    reader.Scan([&](const CRecordHeader& header) {
        if (!kept.IsKept(header)) return true;
        CExportManifest::CEntry entry;
        entry.m_strName.assign(header.m_strName.GetString(), header.m_strName.GetLength());
        entry.m_nVersion = header.m_nVersion;
        entry.m_nSize = header.m_nSize;
        std::string strFileName = CExportName::FileName(entry.m_strName);
        // Three streams that all give "x" become "x", "x~2" and "x~3". Each numbered name is tried
        // against the set too, since "x~2" may already belong to another stream.
        for (int n = 2; !taken.insert(strFileName).second; ++n)
            strFileName = CExportName::FileName(entry.m_strName) + "~" + std::to_string(n);
        entry.m_strFile = strFileName;
        COutputFile out(hDir, strFileName, strPrefix + strFileName);
        // One buffer serves all the streams: 10 bytes for a stream of 10, and 256 KiB for anything
        // larger than that.
        piece.resize(std::min(kPiece, header.m_nSize));
        for (;;) {
            uint32_t n = reader.ReadData(piece.data(), static_cast<uint32_t>(piece.size()));
            if (n == 0) break;
            out.Write(piece.data(), n);
            // The bytes are already in the file; this call only moves the bar on.
            progress.Write(piece.data(), n);
        }
        // Closed by hand so that a late write error is thrown; the destructor would ignore it.
        out.Close();
        entries.push_back(std::move(entry));
        return true;
    });
    progress.Finish();

    std::ostringstream manifest;
    CExportManifest::Write(manifest, strFile, entries);
    const std::string strManifest = manifest.str();
    COutputFile out(hDir, CExportName::kManifest, strPrefix + CExportName::kManifest);
    out.Write(strManifest.data(), strManifest.size());
    out.Close();
    m_out << strDir << ": " << entries.size() << (entries.size() == 1 ? " stream" : " streams")
          << " of " << strFile << ", " << nTotal << (nTotal == 1 ? " byte" : " bytes") << ", and "
          << CExportName::kManifest << '\n';
    return 0;
}
