#include "tools/ImportCommand.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "host/ModuleLoader.h"
#include "sorvel/StoreFormat.h"
#include "tools/ExportManifest.h"
#include "tools/ExportName.h"
#include "tools/NameOrder.h"
#include "tools/NullFile.h"
#include "tools/ProgressFile.h"
#include "tools/StoreFile.h"
#include "tools/TextForm.h"
#include "tools/ToolError.h"

namespace {

using sorvel::format::kMaxStreamSize;
// Bytes read at a time.
constexpr size_t kPiece = 256 * 1024;
// The words that end every refusal: nothing has changed by then.
constexpr const char* kNothingDone = "; nothing was imported";

std::string SystemError(const char* pszAction, const std::string& strPath) {
    return std::string(pszAction) + " '" + strPath + "': " + std::strerror(errno);
}

std::string RealPath(const std::string& strPath) {
    char* psz = ::realpath(strPath.c_str(), nullptr);
    if (psz == nullptr) return "";
    std::string str(psz);
    std::free(psz);
    return str;
}

std::string Plural(uint64_t n, const char* pszOne, const char* pszMany) {
    return std::to_string(n) + " " + (n == 1 ? pszOne : pszMany);
}

// Why strRelative does not reach a regular file of stream size inside the folder, or "";
// strReal becomes the file's path with every symbolic link resolved.
std::string CheckInside(const std::string& strDir, const std::string& strRealDir,
                        const std::string& strRelative, std::string& strReal, uint64_t& nSize) {
    const std::string strShown = CTextForm::Quoted(strRelative);
    bool bPlain = !strRelative.empty() && strRelative[0] != '/' &&
                  strRelative.find('\0') == std::string::npos;
    for (size_t nStart = 0; bPlain && nStart <= strRelative.size();) {
        size_t nEnd = strRelative.find('/', nStart);
        if (nEnd == std::string::npos) nEnd = strRelative.size();
        std::string strPart = strRelative.substr(nStart, nEnd - nStart);
        bPlain = !strPart.empty() && strPart != "." && strPart != "..";
        nStart = nEnd + 1;
    }
    if (!bPlain) {
        return "the file " + strShown + " is not a path inside " + strDir +
               " (no \"..\", \".\", empty part or leading \"/\")";
    }
    const std::string strPath = strRealDir + "/" + strRelative;
    strReal = RealPath(strPath);
    if (strReal.empty()) {
        if (errno == ENOENT || errno == ENOTDIR) return "no file " + strShown + " in " + strDir;
        return SystemError("cannot look at", strPath);
    }
    if (strReal.compare(0, strRealDir.size() + 1, strRealDir + "/") != 0)
        return "the file " + strShown + " leads out of " + strDir + " (to " + strReal + ")";
    struct stat st;
    if (::stat(strReal.c_str(), &st) != 0) return SystemError("cannot look at", strReal);
    if (!S_ISREG(st.st_mode)) return "the file " + strShown + " is not a regular file";
    if (static_cast<uint64_t>(st.st_size) > kMaxStreamSize) {
        return "the file " + strShown + " holds more than a stream can (" +
               std::to_string(kMaxStreamSize) + " bytes)";
    }
    nSize = static_cast<uint64_t>(st.st_size);
    return "";
}

// The whole of a file, each piece counted by the progress bar. The file's length when it
// was checked sizes the buffer; a file that has grown since is read on to its end.
std::vector<uint8_t> ReadWhole(const std::string& strPath, uint64_t nExpected,
                               CProgressFile& progress) {
    int hFile = ::open(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (hFile < 0) throw CToolError(SystemError("cannot open", strPath) + kNothingDone);
    std::unique_ptr<int, void (*)(int*)> closer(&hFile, [](int* ph) { ::close(*ph); });
    std::vector<uint8_t> bytes(static_cast<size_t>(nExpected));
    size_t nHave = 0;
    uint8_t abMore[4096];
    for (;;) {
        bool bMore = nHave == bytes.size();
        uint8_t* pInto = bMore ? abMore : bytes.data() + nHave;
        size_t nRoom = bMore ? sizeof abMore : std::min(bytes.size() - nHave, kPiece);
        ssize_t n = ::read(hFile, pInto, nRoom);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw CToolError(SystemError("cannot read", strPath) + kNothingDone);
        if (n == 0) break;
        if (bMore) bytes.insert(bytes.end(), abMore, abMore + n);
        nHave += static_cast<size_t>(n);
        if (nHave > kMaxStreamSize) {
            throw CToolError(strPath + " holds more than a stream can (" +
                             std::to_string(kMaxStreamSize) + " bytes)" + kNothingDone);
        }
        progress.Write(pInto, static_cast<uint32_t>(n));
    }
    bytes.resize(nHave);
    return bytes;
}

}  // namespace

std::vector<CImportCommand::CSource> CImportCommand::FromManifest(const std::string& strDir,
                                                                  const std::string& strRealDir,
                                                                  const std::string& strManifest) {
    std::string strReal;
    uint64_t nSize = 0;
    std::string strFault = CheckInside(strDir, strRealDir, CExportName::kManifest, strReal, nSize);
    if (!strFault.empty()) throw CToolError(strManifest + ": " + strFault + kNothingDone);
    std::string strText;
    {
        int hFile = ::open(strReal.c_str(), O_RDONLY | O_CLOEXEC);
        if (hFile < 0) throw CToolError(SystemError("cannot open", strManifest));
        char ach[65536];
        for (;;) {
            ssize_t n = ::read(hFile, ach, sizeof ach);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                int nError = errno;
                ::close(hFile);
                errno = nError;
                throw CToolError(SystemError("cannot read", strManifest));
            }
            if (n == 0) break;
            strText.append(ach, static_cast<size_t>(n));
        }
        ::close(hFile);
    }
    std::vector<CExportManifest::CEntry> entries;
    try {
        entries = CExportManifest::Read(strText);
    } catch (const CToolError& e) {
        throw CToolError(strManifest + ": " + e.what() + kNothingDone);
    }
    std::vector<CSource> sources;
    std::map<CString, size_t, CNameOrder> seen;
    for (size_t i = 0; i < entries.size(); ++i) {
        const CExportManifest::CEntry& entry = entries[i];
        const std::string strWhere = strManifest + ": stream " + std::to_string(i + 1) + " (" +
                                     CTextForm::Quoted(entry.m_strName) + "): ";
        CString strKey(entry.m_strName.data(), static_cast<uint32_t>(entry.m_strName.size()));
        auto inserted = seen.emplace(strKey, i);
        if (!inserted.second) {
            throw CToolError(strWhere + "names the stream that stream " +
                             std::to_string(inserted.first->second + 1) +
                             " names, since names compare up to their first 0 byte" + kNothingDone);
        }
        CSource source;
        source.m_strName = entry.m_strName;
        source.m_nVersion = entry.m_nVersion;
        strFault =
            CheckInside(strDir, strRealDir, entry.m_strFile, source.m_strPath, source.m_nSize);
        if (!strFault.empty()) throw CToolError(strWhere + strFault + kNothingDone);
        sources.push_back(std::move(source));
    }
    return sources;
}

std::vector<CImportCommand::CSource> CImportCommand::FromFolder(const std::string& strDir,
                                                                const std::string& strRealDir,
                                                                uint64_t& nLeftOut) {
    std::vector<CSource> sources;
    nLeftOut = 0;
    // Folders still to list, by their paths relative to the top ("" for the top).
    std::vector<std::string> pending = {""};
    while (!pending.empty()) {
        std::string strRelative = pending.back();
        pending.pop_back();
        std::string strFolder = strRelative.empty() ? strRealDir : strRealDir + "/" + strRelative;
        DIR* pDir = ::opendir(strFolder.c_str());
        if (pDir == nullptr)
            throw CToolError(SystemError("cannot read the folder", strFolder) + kNothingDone);
        std::unique_ptr<DIR, int (*)(DIR*)> closer(pDir, ::closedir);
        while (const dirent* pEntry = ::readdir(pDir)) {
            std::string strName = pEntry->d_name;
            if (strName == "." || strName == "..") continue;
            std::string strPath = strFolder + "/" + strName;
            std::string strInside = strRelative.empty() ? strName : strRelative + "/" + strName;
            struct stat st;
            if (::lstat(strPath.c_str(), &st) != 0)
                throw CToolError(SystemError("cannot look at", strPath) + kNothingDone);
            if (S_ISDIR(st.st_mode)) {
                pending.push_back(strInside);
            } else if (!S_ISREG(st.st_mode)) {
                ++nLeftOut;
            } else if (static_cast<uint64_t>(st.st_size) > kMaxStreamSize) {
                throw CToolError(strDir + ": the file " + CTextForm::Quoted(strInside) +
                                 " holds more than a stream can (" +
                                 std::to_string(kMaxStreamSize) + " bytes)" + kNothingDone);
            } else {
                CSource source;
                source.m_strName = strInside;
                source.m_strPath = strPath;
                source.m_nSize = static_cast<uint64_t>(st.st_size);
                sources.push_back(std::move(source));
            }
        }
    }
    std::sort(sources.begin(), sources.end(),
              [](const CSource& a, const CSource& b) { return a.m_strName < b.m_strName; });
    return sources;
}

int CImportCommand::Run(const std::string& strFile, const std::string& strDir) {
    const std::string strRealDir = RealPath(strDir);
    struct stat st;
    if (strRealDir.empty() || ::stat(strRealDir.c_str(), &st) != 0)
        throw CToolError(SystemError("cannot open the folder", strDir));
    if (!S_ISDIR(st.st_mode)) throw CToolError(strDir + ": not a folder");
    const std::string strManifest =
        (strDir.back() == '/' ? strDir : strDir + "/") + CExportName::kManifest;
    const bool bManifest = ::lstat(strManifest.c_str(), &st) == 0;
    uint64_t nLeftOut = 0;
    const std::vector<CSource> sources = bManifest ? FromManifest(strDir, strRealDir, strManifest)
                                                   : FromFolder(strDir, strRealDir, nLeftOut);
    uint64_t nTotal = 0;
    for (const CSource& source : sources) nTotal += source.m_nSize;

    CModuleLoader loader(CModuleLoader::FindModule(m_strModuleOption));
    const bool bExists = ::lstat(strFile.c_str(), &st) == 0;
    CStoreFile dest(loader, strFile);
    dest.SetProgressOutput(m_pProgress);
    if (bExists)
        dest.Load(m_bKeepLater ? CStoreFile::EDuplicates::load : CStoreFile::EDuplicates::refuse);
    // Into a new file the streams go as they are; into one that exists, through a store of
    // the folder's own and the merge.
    std::unique_ptr<CStoreFile> pFolder;
    if (bExists) pFolder = std::make_unique<CStoreFile>(loader, strDir);
    CStoreFile& into = bExists ? *pFolder : dest;

    std::vector<std::pair<std::string, int32_t>> streams;
    CNullFile counted;
    CProgressFile progress(counted, nTotal, m_pProgress, "reading " + strDir);
    for (const CSource& source : sources) {
        std::vector<uint8_t> bytes = ReadWhole(source.m_strPath, source.m_nSize, progress);
        int32_t nVersion = sorvel::format::kNewStreamVersion;
        if (source.m_nVersion) {
            nVersion = *source.m_nVersion;
        } else if (bExists && dest.GetStore().SelectStream(source.m_strName.c_str()) == 1) {
            nVersion = dest.GetStore().GetStreamVersion();
        }
        streams.emplace_back(source.m_strName, nVersion);
        into.PutStream(source.m_strName, nVersion, bytes.data(),
                       static_cast<uint32_t>(bytes.size()));
    }
    progress.Finish();

    std::vector<CTransferOutcome> outcomes;
    if (bExists) {
        dest.MergeStore(*pFolder, streams, [&outcomes](const CTransferOutcome& outcome) {
            outcomes.push_back(outcome);
        });
    }
    pFolder.reset();
    dest.Save();

    m_out << strFile << ": ";
    if (!bExists) {
        m_out << "made with " << Plural(sources.size(), "stream", "streams") << " from " << strDir
              << ", " << Plural(nTotal, "byte", "bytes");
    } else {
        uint64_t nCarried = 0, nNew = 0;
        for (const CTransferOutcome& outcome : outcomes) {
            nCarried += outcome.m_bCarried ? 1 : 0;
            nNew += outcome.m_bCarried && outcome.m_bNew ? 1 : 0;
        }
        m_out << Plural(sources.size(), "stream", "streams") << " from " << strDir << ": "
              << nCarried << " carried over (" << nNew << " of them new), "
              << outcomes.size() - nCarried << " kept";
    }
    if (nLeftOut != 0) {
        m_out << "; left out: " << Plural(nLeftOut, "entry", "entries")
              << (nLeftOut == 1 ? " that is" : " that are")
              << " neither a regular file nor a folder";
    }
    m_out << '\n';
    for (const CTransferOutcome& outcome : outcomes) {
        if (outcome.m_bCarried) continue;
        m_out << "  kept " << CTextForm::Quoted(outcome.m_strName) << ": ";
        if (outcome.m_bNew) {
            m_out << "new at version 1, higher than " << outcome.m_nSenderVersion << " in "
                  << strDir << ", so it holds the " << sorvel::format::kNewStreamCapacity
                  << " zero bytes of a new stream\n";
        } else {
            m_out << "version " << outcome.m_nReceiverVersion << " in " << strFile
                  << " is higher than " << outcome.m_nSenderVersion << " in " << strDir << '\n';
        }
    }
    return 0;
}
