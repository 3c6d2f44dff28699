/*
 * Brings a folder's files into a store in two passes. Collect makes a list of checked sources,
 * from the manifest or from a walk; PutStreams then opens each source again and feeds its bytes
 * through CSourceBytes into a store in memory. An existing FILE is loaded between the two, because
 * the second pass asks it for stream versions, and it gets the streams by a merge. Saving is the
 * last step and the one that changes FILE, so a fault raised before it has nothing to undo.
 */
#include "tools/commands/ImportCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "host/ModuleLoader.h"
#include "sorvel/AtomicFile.h"
#include "sorvel/FileException.h"
#include "sorvel/StoreFormat.h"
#include "sorvel/StorePath.h"
#include "tools/analysis/Crc32c.h"
#include "tools/analysis/ExportManifest.h"
#include "tools/analysis/ExportName.h"
#include "tools/analysis/NameOrder.h"
#include "tools/analysis/StoreFileReader.h"
#include "tools/commands/CommandLocks.h"
#include "tools/files/BeneathFolder.h"
#include "tools/files/NullFile.h"
#include "tools/files/ProgressFile.h"
#include "tools/files/StoreFile.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"

namespace {

using sorvel::format::kMaxStreamSize;
// Bytes read at a time.
constexpr size_t kPiece = 256 * 1024;
// The words that end every refusal: nothing has changed by then.
constexpr const char* kNothingDone = "; nothing was imported";

// The number with the word that fits it: 1 gives "1 byte", while 0 and 2 give "0 bytes" and "2
// bytes".
std::string Plural(uint64_t n, const char* pszOne, const char* pszMany) {
    return std::to_string(n) + " " + (n == 1 ? pszOne : pszMany);
}

std::string TooLarge(const std::string& strRelative) {
    return "the file " + CTextForm::Quoted(strRelative) + " holds more than a stream can (" +
           std::to_string(kMaxStreamSize) + " bytes)";
}

// A fault of the file strWhere (its path escaped), or of none when strWhere is "".
CToolError Fault(const std::string& strWhere, const std::string& strFault) {
    return strWhere.empty() ? CToolError(strFault) : CToolError(strWhere, strFault);
}

// The regular file strRelative of the folder, open, fstat's data of it in st; a fault raises
// CToolError of the file where (the manifest that names it, or none) that begins with
// strContext and ends with kNothingDone.
CBeneathFolder::CHandle OpenSource(const CBeneathFolder& folder, const std::string& strRelative,
                                   CBeneathFolder::ELinks eLinks, const std::string& strWhere,
                                   const std::string& strContext, struct stat& st) {
    try {
        CBeneathFolder::CHandle file = folder.OpenFile(strRelative, eLinks, st);
        // Thrown inside the try on purpose, so that the catch below adds the context and the
        // closing words to this fault as it does to those of OpenFile. Both passes come through
        // here, which is why PutStreams may narrow the size to 32 bits for PutStream.
        if (static_cast<uint64_t>(st.st_size) > kMaxStreamSize)
            throw CToolError(TooLarge(strRelative));
        return file;
    } catch (const CToolError& e) {
        throw Fault(strWhere, strContext + e.what() + kNothingDone);
    }
}

// DIR/PATH, the path by which messages name a file of the folder.
std::string PathIn(const std::string& strDir, const std::string& strRelative) {
    // REQUIRES: strDir is not empty, as back() needs a last character. Both "d" and "d/" with "a"
    // give "d/a".
    return (strDir.back() == '/' ? strDir : strDir + "/") + strRelative;
}

CToolError SizeFault(const std::string& strPath, uint64_t nListed, uint64_t nSize) {
    return CToolError(strPath, "the manifest says " + Plural(nListed, "byte", "bytes") +
                                   ", the file holds " + std::to_string(nSize) + kNothingDone);
}

// "; left out: ..." for what a walk left out, or "".
std::string LeftOutWords(uint64_t nItself, uint64_t nTemporary, uint64_t nOther) {
    // Collects the phrases first and joins them after, so that the separators come out right
    // whichever counts are 0. With nItself 1 and nOther 2 the result is "; left out: the store
    // file itself, 2 entries that are neither a regular file nor a folder".
    std::vector<std::string> parts;
    if (nItself == 1) parts.emplace_back("the store file itself");
    if (nItself > 1) parts.push_back(std::to_string(nItself) + " names of the store file itself");
    if (nTemporary != 0)
        parts.push_back(Plural(nTemporary, "temporary file", "temporary files") + " of its saves");
    if (nOther != 0) {
        parts.push_back(Plural(nOther, "entry", "entries") +
                        (nOther == 1 ? " that is" : " that are") +
                        " neither a regular file nor a folder");
    }
    std::string str;
    for (size_t i = 0; i < parts.size(); ++i) str += (i == 0 ? "; left out: " : ", ") + parts[i];
    return str;
}

// Goes from the highest four bits to the lowest and keeps leading zeros, so the result has eight
// digits: 0x12 gives "00000012".
std::string Hex8(uint32_t n) {
    std::string str;
    for (int nShift = 28; nShift >= 0; nShift -= 4)
        str += CTextForm::kHexDigits[(n >> nShift) & 0xFu];
    return str;
}

// The bytes of an open file as a stream loads them: exactly the nCount bytes the file held
// when it was opened, read straight into where the store keeps them, each piece counted by
// the progress bar and, when bChecksum, by the CRC-32C. A file that ends early raises as it
// is read; one that has grown, when Finish() looks.
class CSourceBytes final : public CFile {
public:
    // REQUIRES: hSource and progress outlive the object.
    CSourceBytes(int hSource, std::string strPath, uint64_t nCount, CProgressFile& progress,
                 bool bChecksum)
        : m_hSource(hSource),
          m_strPath(std::move(strPath)),
          m_nCount(nCount),
          m_progress(progress),
          m_bChecksum(bChecksum) {}

    uint32_t Read(void* pBuf, uint32_t nCount) override {
        uint8_t* pb = static_cast<uint8_t*>(pBuf);
        // Capped at what is left of the length taken at opening, so a read at the end returns 0
        // and bytes added to the file since are not handed on. With m_nCount 10 and m_nPosition 8,
        // a request for 5 bytes gives 2. The subtraction cannot wrap, because the position grows
        // by no more than this cap.
        const uint64_t nWant = std::min<uint64_t>(nCount, m_nCount - m_nPosition);
        uint64_t nDone = 0;
        while (nDone < nWant) {
            // Large requests are split so that the progress bar moves during them: 600 KiB is
            // asked for as 256, 256 and 88 KiB when each read is filled. A shorter read is no
            // fault; the loop asks again for the rest.
            ssize_t n = ::read(m_hSource, pb + nDone,
                               static_cast<size_t>(std::min<uint64_t>(nWant - nDone, kPiece)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) RaiseRead();
            // The loop still wants bytes here, so an end of file means that the file shrank after
            // fstat. The position is kept up to date after each piece, so the message gives the
            // byte at which the file now ends.
            if (n == 0) {
                throw CToolError(m_strPath, "the file changed while it was read: it ends at byte " +
                                                std::to_string(m_nPosition) + ", not " +
                                                std::to_string(m_nCount) + kNothingDone);
            }
            if (m_bChecksum) m_crc.Add(pb + nDone, static_cast<size_t>(n));
            m_progress.Write(pb + nDone, static_cast<uint32_t>(n));
            nDone += static_cast<uint64_t>(n);
            m_nPosition += static_cast<uint64_t>(n);
        }
        return static_cast<uint32_t>(nDone);
    }
    // CFile asks for this method, but a source is read and not written, so a call raises.
    void Write(const void* /*pBuf*/, uint32_t /*nCount*/) override {
        throw CFileException("cannot write to", EBADF, m_strPath.c_str());
    }
    uint64_t Skip(uint64_t nCount) override {
        // Read all the same, so that the checksum and the end are those of the whole file.
        uint8_t ab[4096];
        uint64_t nDone = 0;
        // The test of the position ends the loop at the end of the file, where Read returns 0 and
        // nDone would stand still. A skip of 5000 bytes in a longer file reads 4096 and then 904;
        // one past the end returns the smaller number that was there.
        while (nDone < nCount && m_nPosition < m_nCount) {
            nDone += Read(ab, static_cast<uint32_t>(std::min<uint64_t>(nCount - nDone, sizeof ab)));
        }
        return nDone;
    }
    // Nothing to do in either: no bytes are buffered here, and the descriptor belongs to the
    // handle in PutStreams.
    void Flush() override {}
    void Close() override {}
    // The length at opening, not the present one, so it agrees with the size given to PutStream
    // and with the end that Read keeps.
    uint64_t GetLength() const override { return m_nCount; }
    uint64_t GetPosition() const override { return m_nPosition; }

    // Raises when the file holds more than it did when it was opened.
    void Finish() {
        // REQUIRES: the m_nCount bytes have been read. The probe takes the descriptor's next byte,
        // so after a partial read it would take an ordinary byte for growth. One byte is enough to
        // tell, and it goes neither into the checksum nor to the progress bar.
        uint8_t b;
        ssize_t n;
        do {
            n = ::read(m_hSource, &b, 1);
        } while (n < 0 && errno == EINTR);
        if (n < 0) RaiseRead();
        if (n > 0) {
            throw CToolError(m_strPath,
                             "the file changed while it was read: it holds more than the " +
                                 Plural(m_nCount, "byte", "bytes") + " it held when it was opened" +
                                 kNothingDone);
        }
    }
    // Covers the file once it has been read to its end, and means something when the object was
    // made with bChecksum.
    uint32_t GetCrc32c() const noexcept { return m_crc.Get(); }

private:
    // REQUIRES: called straight after the failed read, before another call can change errno.
    [[noreturn]] void RaiseRead() const {
        throw CToolError(
            CTextForm::FileFault(CFileException("cannot read", errno, m_strPath.c_str())) +
            kNothingDone);
    }

    int m_hSource;              // the file, not owned
    std::string m_strPath;      // the file, as messages name it
    uint64_t m_nCount;          // bytes it held when opened
    uint64_t m_nPosition = 0;   // bytes read so far
    CProgressFile& m_progress;  // counts the bytes read, not owned
    bool m_bChecksum;           // the CRC-32C is wanted
    CCrc32c m_crc;              // of the bytes read so far, when wanted
};

}  // namespace

CImportCommand::CStoreItself::CStoreItself(const std::string& strFile) {
    const CStorePath place(strFile);
    m_strName = place.GetName();
    // Without the folder both flags stay false, so Is and IsTemporary answer false for every file.
    if (place.GetFolder() < 0) return;
    // The two flags are set apart: when FILE is missing but its folder is there, Is matches
    // nothing, yet temporary files of earlier saves are still recognized.
    m_bFolder = ::fstat(place.GetFolder(), &m_stFolder) == 0;
    m_bFile = ::fstatat(place.GetFolder(), m_strName.c_str(), &m_stFile, AT_SYMLINK_NOFOLLOW) == 0;
}

bool CImportCommand::CStoreItself::Is(const struct stat& st) const noexcept {
    // Device and inode together identify a file, so a hard link to FILE under another name matches
    // too. m_bFile comes first because m_stFile holds no file's data without it.
    return m_bFile && st.st_dev == m_stFile.st_dev && st.st_ino == m_stFile.st_ino;
}

bool CImportCommand::CStoreItself::IsTemporary(const std::string& strName,
                                               const struct stat& stFolder) const {
    // The name alone does not decide. A file with such a name in another folder is an ordinary
    // file and becomes a stream, and the folder is compared by device and inode because one folder
    // can be reached by several paths.
    return m_bFolder && stFolder.st_dev == m_stFolder.st_dev &&
           stFolder.st_ino == m_stFolder.st_ino && CAtomicFile::IsTempNameOf(strName, m_strName);
}

std::vector<CImportCommand::CSource> CImportCommand::FromManifest(const CBeneathFolder& folder,
                                                                  const std::string& strDir,
                                                                  const std::string& strManifest,
                                                                  const CStoreItself& itself) {
    struct stat st;
    CBeneathFolder::CHandle manifest = OpenSource(
        folder, CExportName::kManifest, CBeneathFolder::ELinks::followInside, strManifest, "", st);
    std::string strText;
    char ach[65536];
    for (;;) {
        ssize_t n = ::read(manifest.Get(), ach, sizeof ach);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw CToolError(
                CTextForm::FileFault(CFileException("cannot read", errno, strManifest.c_str())));
        if (n == 0) break;
        strText.append(ach, static_cast<size_t>(n));
    }
    // The text is in memory now, so the handle is given up here and not held while the streams'
    // files are opened.
    manifest = CBeneathFolder::CHandle();
    std::vector<CExportManifest::CEntry> entries;
    try {
        entries = CExportManifest::Read(strText);
    } catch (const CToolError& e) {
        throw CToolError(strManifest, e.what() + std::string(kNothingDone));
    }
    std::vector<CSource> sources;
    // Maps each name to the index of the entry that gave it, so that a duplicate can be reported
    // with both numbers. CNameOrder compares names as the store does, up to the first 0 byte: if
    // entry 1 is "a" and entry 3 is "a", a 0 byte and "b", entry 3 is refused as naming the stream
    // of entry 1.
    std::map<CString, size_t, CNameOrder> seen;
    for (size_t i = 0; i < entries.size(); ++i) {
        const CExportManifest::CEntry& entry = entries[i];
        const std::string strWhat =
            "stream " + std::to_string(i + 1) + " (" + CTextForm::Quoted(entry.m_strName) + "): ";
        // Built with its length, so a 0 byte inside the name does not cut the key itself; the
        // order of the map does the cutting.
        CString strKey(entry.m_strName.data(), static_cast<uint32_t>(entry.m_strName.size()));
        auto inserted = seen.emplace(strKey, i);
        if (!inserted.second) {
            throw CToolError(strManifest,
                             strWhat + "names the stream that stream " +
                                 std::to_string(inserted.first->second + 1) +
                                 " names, since names compare up to their first 0 byte" +
                                 kNothingDone);
        }
        CSource source;
        source.m_strName = entry.m_strName;
        source.m_strPath = entry.m_strFile;
        // Where and what are kept with the source so that PutStreams, opening the file again,
        // reports a fault in the same words as this check.
        source.m_strWhere = strManifest;
        source.m_strWhat = strWhat;
        source.m_eLinks = CBeneathFolder::ELinks::followInside;
        source.m_nVersion = entry.m_nVersion;
        source.m_nListed = entry.m_nSize;
        source.m_nCrc32c = entry.m_nCrc32c;
        // Called for its checks and for st, which the lines below use. The returned handle is
        // dropped at once, so a long manifest does not hold a descriptor for each of its files.
        OpenSource(folder, source.m_strPath, source.m_eLinks, strManifest, strWhat, st);
        if (itself.Is(st)) {
            throw CToolError(strManifest,
                             strWhat + "the file " + CTextForm::Quoted(source.m_strPath) +
                                 " is the store file being imported into" + kNothingDone);
        }
        source.m_nSize = static_cast<uint64_t>(st.st_size);
        // A manifest without a size leaves m_nListed empty, and then the file's own length is
        // taken as it is.
        if (source.m_nListed && *source.m_nListed != source.m_nSize)
            throw SizeFault(PathIn(strDir, source.m_strPath), *source.m_nListed, source.m_nSize);
        sources.push_back(std::move(source));
    }
    return sources;
}

std::vector<CImportCommand::CSource> CImportCommand::FromFolder(const CBeneathFolder& folder,
                                                                const std::string& strDir,
                                                                const CStoreItself& itself,
                                                                CLeftOut& leftOut) {
    std::vector<CSource> sources;
    leftOut = CLeftOut();
    try {
        folder.Walk(
            [&](const std::string& strInside, const struct stat& st, const struct stat& stFolder) {
                // This test comes first, since the ones after it are about regular files. A
                // symbolic link seen as a link ends here as well and is counted with the other
                // kinds.
                if (!S_ISREG(st.st_mode)) {
                    ++leftOut.m_nOther;
                    return;
                }
                // The archive is not put into itself, as tar has it.
                if (itself.Is(st)) {
                    ++leftOut.m_nItself;
                    return;
                }
                // Takes the last part of the path: "a/b" gives "b". In a path without "/" rfind
                // returns npos, and npos + 1 is 0, so "b" stays whole.
                if (itself.IsTemporary(strInside.substr(strInside.rfind('/') + 1), stFolder)) {
                    ++leftOut.m_nTemporary;
                    return;
                }
                if (static_cast<uint64_t>(st.st_size) > kMaxStreamSize)
                    throw CToolError(strDir, TooLarge(strInside));
                // Version, listed size and checksum stay empty, so PutStreams finds the version
                // itself and compares neither. m_eLinks stays at refuse, so a file replaced by a
                // link after the walk is refused when it is opened again.
                CSource source;
                source.m_strName = strInside;
                source.m_strPath = strInside;
                source.m_nSize = static_cast<uint64_t>(st.st_size);
                sources.push_back(std::move(source));
            });
    } catch (const CToolError& e) {
        // Faults of the walk and the size fault above both pass here and get the closing words
        // once. The text already names its path, so no path is given again.
        throw CToolError(e.what() + std::string(kNothingDone));
    }
    // Makes the result independent of the order in which the system lists a folder. std::string
    // compares bytes as unsigned values, so "a-b" (0x2D) comes before "a/b" (0x2F).
    std::sort(sources.begin(), sources.end(),
              [](const CSource& a, const CSource& b) { return a.m_strName < b.m_strName; });
    return sources;
}

std::vector<CImportCommand::CSource> CImportCommand::Collect(const CBeneathFolder& folder,
                                                             const std::string& strDir,
                                                             const CStoreItself& itself,
                                                             CLeftOut& leftOut) {
    struct stat st;
    // The link itself is looked at, not its target, so a manifest name that is a link leading
    // nowhere still counts as a manifest. It then fails in FromManifest, where otherwise the
    // folder would be taken as one without a manifest.
    const bool bManifest =
        ::fstatat(folder.GetHandle(), CExportName::kManifest, &st, AT_SYMLINK_NOFOLLOW) == 0;
    return bManifest ? FromManifest(folder, strDir, PathIn(strDir, CExportName::kManifest), itself)
                     : FromFolder(folder, strDir, itself, leftOut);
}

void CImportCommand::PutStreams(const CBeneathFolder& folder, const CImport& import,
                                const CStoreItself& itself, CStoreFile& dest, CStoreFile& into,
                                std::vector<std::pair<std::string, int32_t>>& streams) const {
    // A sink for the progress bar, which counts what is written through it. The stream's bytes
    // reach the store by way of CSourceBytes::Read.
    CNullFile counted;
    CProgressFile progress(counted, import.m_nTotal, m_pProgress,
                           "reading " + CTextForm::Escaped(import.m_strDir));
    struct stat st;
    for (const CSource& source : import.m_sources) {
        // Opened again as it was checked: whatever changed in the folder since, the bytes
        // come from beneath it, and the checks are made again of what is read.
        CBeneathFolder::CHandle file = OpenSource(folder, source.m_strPath, source.m_eLinks,
                                                  source.m_strWhere, source.m_strWhat, st);
        const std::string strPath = PathIn(import.m_strDir, source.m_strPath);
        if (itself.Is(st))
            throw CToolError(strPath,
                             std::string("is the store file being imported into") + kNothingDone);
        const uint64_t nSize = static_cast<uint64_t>(st.st_size);
        // The first check saw the file as it was then; this one uses the size of the file now
        // open, the one whose bytes are read.
        if (source.m_nListed && *source.m_nListed != nSize)
            throw SizeFault(strPath, *source.m_nListed, nSize);
        // The manifest's version wins, then the one FILE has for the stream, then that of a new
        // stream. If FILE holds "a" at version 7 and there is no manifest, "a" goes in at 7, and
        // equal versions let the merge carry it over.
        int32_t nVersion = sorvel::format::kNewStreamVersion;
        if (source.m_nVersion) {
            nVersion = *source.m_nVersion;
        } else if (import.m_bExists &&
                   dest.GetStore().SelectStream(source.m_strName.c_str()) == 1) {
            // Answers for the stream that SelectStream has just chosen, so the two calls belong
            // together in this order. They run when FILE exists, where dest is not the store being
            // filled, so the selection does not disturb PutStream.
            nVersion = dest.GetStore().GetStreamVersion();
        }
        streams.emplace_back(source.m_strName, nVersion);
        CSourceBytes bytes(file.Get(), strPath, nSize, progress, source.m_nCrc32c.has_value());
        into.PutStream(source.m_strName, nVersion, bytes, static_cast<uint32_t>(nSize));
        // Comes before the checksum is compared, and is needed beside it: bytes appended to the
        // file would leave the CRC-32C of its first nSize bytes matching the manifest.
        bytes.Finish();
        // The bytes are in the store by now, but in memory alone; the exception leaves Import
        // before the save, so they do not reach FILE.
        if (source.m_nCrc32c && *source.m_nCrc32c != bytes.GetCrc32c()) {
            throw CToolError(strPath, "the manifest says CRC-32C " + Hex8(*source.m_nCrc32c) +
                                          ", the file's bytes give " + Hex8(bytes.GetCrc32c()) +
                                          kNothingDone);
        }
    }
    progress.Finish();
}

std::string CImportCommand::Report(const CImport& import,
                                   const std::vector<CTransferOutcome>& outcomes) {
    const std::string strFile = CTextForm::Escaped(import.m_strFile);
    const std::string strDir = CTextForm::Escaped(import.m_strDir);
    const std::string strStreams = Plural(import.m_sources.size(), "stream", "streams");
    std::ostringstream report;
    report << strFile << ": ";
    // A new FILE has no merge and so no outcomes; the loop at the end then prints nothing.
    if (!import.m_bExists) {
        report << "made with " << strStreams << " from " << strDir << ", "
               << Plural(import.m_nTotal, "byte", "bytes");
    } else {
        uint64_t nCarried = 0, nNew = 0;
        for (const CTransferOutcome& outcome : outcomes) {
            nCarried += outcome.m_bCarried ? 1 : 0;
            // Counts a new stream when it was carried over, so this number is a part of nCarried.
            // Five outcomes with three carried, one of them new, read "3 carried over (1 of them
            // new), 2 kept".
            nNew += outcome.m_bCarried && outcome.m_bNew ? 1 : 0;
        }
        report << strStreams << " from " << strDir << ": " << nCarried << " carried over (" << nNew
               << " of them new), " << outcomes.size() - nCarried << " kept";
    }
    const CLeftOut& leftOut = import.m_leftOut;
    report << LeftOutWords(leftOut.m_nItself, leftOut.m_nTemporary, leftOut.m_nOther) << '\n';
    for (const CTransferOutcome& outcome : outcomes) {
        if (outcome.m_bCarried) continue;
        report << "  kept " << CTextForm::Quoted(outcome.m_strName) << ": ";
        // A stream can be new and yet kept: the merge makes it at version 1, and a folder's
        // version of 0 is lower, so its bytes are not taken over.
        if (outcome.m_bNew) {
            report << "new at version 1, higher than " << outcome.m_nSenderVersion << " in "
                   << strDir << ", so it holds the " << sorvel::format::kNewStreamCapacity
                   << " zero bytes of a new stream\n";
        } else {
            report << "version " << outcome.m_nReceiverVersion << " in " << strFile
                   << " is higher than " << outcome.m_nSenderVersion << " in " << strDir << '\n';
        }
    }
    return report.str();
}

int CImportCommand::Run(const std::string& strFile, const std::string& strDir) {
    return Import(strFile, strDir, nullptr);
}

int CImportCommand::Import(const std::string& strFile, const std::string& strDir,
                           const CFileLock* pLock) {
    // Opened once and passed to both passes, so they work on the same folder even if the name
    // strDir comes to mean another one meanwhile.
    const CBeneathFolder folder(strDir);
    const CStoreItself itself(strFile);
    CImport import{strFile, strDir, {}, CLeftOut(), 0, false};
    import.m_sources = Collect(folder, strDir, itself, import.m_leftOut);
    // Serves as the progress bar's total and as the byte count in the report of a new FILE.
    // PutStreams compares sizes with the manifest's, not with this sum.
    for (const CSource& source : import.m_sources) import.m_nTotal += source.m_nSize;

    // Stands after Collect, so a fault in the folder is reported before the module is looked for
    // or FILE is loaded.
    CModuleLoader loader(CModuleLoader::FindModule(m_strModuleOption));
    const CStoreFile::EDuplicates eDuplicates =
        m_bKeepLater ? CStoreFile::EDuplicates::load : CStoreFile::EDuplicates::refuse;
    CStoreFile dest(loader, strFile);
    dest.SetProgressOutput(m_pProgress);
    if (pLock != nullptr) {
        // The file that was locked, through the descriptor the lock holds.
        import.m_bExists = !pLock->IsMissing();
        if (import.m_bExists) {
            CStoreFileReader reader(pLock->GetDescriptor(), strFile);
            dest.Load(reader, eDuplicates);
        }
    } else {
        // lstat does not follow a link, so a FILE that is a link leading nowhere counts as there
        // and goes to Load, not to the making of a new store.
        struct stat st;
        import.m_bExists = ::lstat(strFile.c_str(), &st) == 0;
        if (import.m_bExists) dest.Load(eDuplicates);
    }
    // Into a new file the streams go as they are; into one that exists, through a store of
    // the folder's own and the merge.
    std::unique_ptr<CStoreFile> pFolder;
    if (import.m_bExists) pFolder = std::make_unique<CStoreFile>(loader, strDir);
    std::vector<std::pair<std::string, int32_t>> streams;
    // dest has to be loaded by now, since PutStreams asks it for versions. The versions used come
    // back in streams, which MergeStore needs beside the folder's store.
    PutStreams(folder, import, itself, dest, import.m_bExists ? *pFolder : dest, streams);
    std::vector<CTransferOutcome> outcomes;
    if (import.m_bExists) {
        dest.MergeStore(*pFolder, streams, [&outcomes](const CTransferOutcome& outcome) {
            outcomes.push_back(outcome);
        });
    }
    // The merge is done with the folder's store, so its copy of the streams is freed before the
    // save.
    pFolder.reset();

    // The report reaches the output before the save, so that a report that cannot be
    // written leaves FILE as it was; made whole first, it is written whole or not at all.
    m_out << Report(import, outcomes);
    // Buffered output can hide a failed write until it is flushed, so the state of m_out is tested
    // after this and not before.
    m_out.flush();
    if (!m_out) {
        throw CToolError(std::string("cannot write to the output: ") + std::strerror(errno) +
                         kNothingDone);
    }
    try {
        dest.Save();
    } catch (const CToolError& e) {
        // The report went out first, and a save that failed takes it back.
        const std::string strWhat = e.what();
        // rfind with position 0 tests for a prefix, here the one that a fault of FILE beginning
        // "not saved: " has. Another fault goes on unchanged, because its text does not say that
        // the save failed, and the added words could then be untrue.
        if (strWhat.rfind(CToolError(strFile, "not saved: ").what(), 0) != 0) throw;
        throw CToolError(strWhat + "; the lines above did not take effect");
    }
    return 0;
}

void CImportCommand::Declare(CLI::App& command) {
    command.description("Make or update a store file from a folder, under the version rule");
    // The options are bound to the members, so GetFiles and Run find the values there once the
    // command line has been parsed.
    command.add_option("FILE", m_strFile, "The store file (made when missing)")->required();
    command.add_option("DIR", m_strDir, "The folder: an export's, or any folder of files")
        ->required();
}

CLockedFiles CImportCommand::GetFiles() const {
    CLockedFiles files;
    // FILE is the one file named for locking, as the target that changes; DIR is read without a
    // lock.
    files.m_targets = {m_strFile};
    return files;
}

int CImportCommand::Run(CCommandContext& context, CCommandLocks& locks) {
    // Both options are copied before Import, which uses them to find the module and to choose how
    // duplicate records are treated. The lock passed on is that of the target GetFiles named.
    m_strModuleOption = context.m_strModuleOption;
    m_bKeepLater = context.m_bKeepLater;
    return Import(m_strFile, m_strDir, locks.GetTarget());
}
