/*
 * Builds a list of sources from a folder, reads each file whole into a store and saves the result
 * at the end. FromManifest and FromFolder fill the same CSource type, so Run handles both through
 * one loop. A new destination takes the streams directly; an existing one is loaded first, and the
 * streams go into a second store that is then merged into it. Files pass through OpenSource when
 * they are read, and those of a manifest also when they are checked, so the same limits hold both
 * times.
 */
#include "tools/ImportCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "host/ModuleLoader.h"
#include "sorvel/StoreFormat.h"
#include "tools/BeneathFolder.h"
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

// Gives "1 byte" for 1 and "0 bytes" for 0.
std::string Plural(uint64_t n, const char* pszOne, const char* pszMany) {
    return std::to_string(n) + " " + (n == 1 ? pszOne : pszMany);
}

std::string TooLarge(const std::string& strRelative) {
    return "the file " + CTextForm::Quoted(strRelative) + " holds more than a stream can (" +
           std::to_string(kMaxStreamSize) + " bytes)";
}

// The regular file strRelative of the folder, open, its length in nSize; a fault raises
// CToolError that begins with strWhere and ends with kNothingDone.
CBeneathFolder::CHandle OpenSource(const CBeneathFolder& folder, const std::string& strRelative,
                                   CBeneathFolder::ELinks eLinks, const std::string& strWhere,
                                   uint64_t& nSize) {
    struct stat st;
    // The size check throws inside the try on purpose: its message then gets the same beginning
    // and ending as a fault from opening the file.
    try {
        CBeneathFolder::CHandle file = folder.OpenFile(strRelative, eLinks, st);
        if (static_cast<uint64_t>(st.st_size) > kMaxStreamSize)
            throw CToolError(TooLarge(strRelative));
        nSize = static_cast<uint64_t>(st.st_size);
        return file;
    } catch (const CToolError& e) {
        throw CToolError(strWhere + e.what() + kNothingDone);
    }
}

// The whole of an open file, each piece counted by the progress bar. The file's length when
// it was checked sizes the buffer; a file that has grown since is read on to its end.
std::vector<uint8_t> ReadWhole(int hFile, const std::string& strShown, uint64_t nExpected,
                               CProgressFile& progress) {
    // OpenSource has already held nExpected to kMaxStreamSize, which bounds this allocation.
    std::vector<uint8_t> bytes(static_cast<size_t>(nExpected));
    size_t nHave = 0;
    uint8_t abMore[4096];
    for (;;) {
        // Once the buffer is full, one more read into abMore finds out whether the file has ended.
        // With 10 bytes expected and 10 read, that read gives 0 and the loop stops. If it gives 5,
        // they are appended, size and nHave are both 15, and the next read goes into abMore again.
        bool bMore = nHave == bytes.size();
        uint8_t* pInto = bMore ? abMore : bytes.data() + nHave;
        size_t nRoom = bMore ? sizeof abMore : std::min(bytes.size() - nHave, kPiece);
        ssize_t n = ::read(hFile, pInto, nRoom);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            throw CToolError("cannot read '" + strShown + "': " + std::strerror(errno) +
                             kNothingDone);
        }
        if (n == 0) break;
        if (bMore) bytes.insert(bytes.end(), abMore, abMore + n);
        nHave += static_cast<size_t>(n);
        // Tested after each read, so a file that keeps growing is given up soon after it passes
        // the limit instead of filling memory.
        if (nHave > kMaxStreamSize) {
            throw CToolError(strShown + " holds more than a stream can (" +
                             std::to_string(kMaxStreamSize) + " bytes)" + kNothingDone);
        }
        // pInto still points at the bytes just read: the insert above can move the vector's
        // storage, but it runs only when pInto is abMore.
        progress.Write(pInto, static_cast<uint32_t>(n));
    }
    // A file that became shorter ends the loop early; with 10 bytes expected and 6 read, the 4
    // unused zero bytes are cut off here.
    bytes.resize(nHave);
    return bytes;
}

}  // namespace

std::vector<CImportCommand::CSource> CImportCommand::FromManifest(const CBeneathFolder& folder,
                                                                  const std::string& strManifest) {
    uint64_t nSize = 0;
    // The manifest is opened like a stream's file, so the size limit and the rule for links apply
    // to it as well. The length is not needed: the loop below reads to the end.
    CBeneathFolder::CHandle manifest =
        OpenSource(folder, CExportName::kManifest, CBeneathFolder::ELinks::followInside,
                   strManifest + ": ", nSize);
    std::string strText;
    char ach[65536];
    for (;;) {
        ssize_t n = ::read(manifest.Get(), ach, sizeof ach);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            throw CToolError("cannot read '" + strManifest + "': " + std::strerror(errno));
        }
        if (n == 0) break;
        strText.append(ach, static_cast<size_t>(n));
    }
    manifest = CBeneathFolder::CHandle();
    std::vector<CExportManifest::CEntry> entries;
    // The parser is given only the text, so the manifest's path is put before its message here.
    try {
        entries = CExportManifest::Read(strText);
    } catch (const CToolError& e) {
        throw CToolError(strManifest + ": " + e.what() + kNothingDone);
    }
    std::vector<CSource> sources;
    // Keyed by the order the directory uses, under which "a" and "a\0b" are one name; comparing
    // the full strings would let both through. The value is the entry's place, for the message
    // about a clash.
    std::map<CString, size_t, CNameOrder> seen;
    for (size_t i = 0; i < entries.size(); ++i) {
        const CExportManifest::CEntry& entry = entries[i];
        const std::string strWhere = strManifest + ": stream " + std::to_string(i + 1) + " (" +
                                     CTextForm::Quoted(entry.m_strName) + "): ";
        CString strKey(entry.m_strName.data(), static_cast<uint32_t>(entry.m_strName.size()));
        auto inserted = seen.emplace(strKey, i);
        // If entry 1 is "a" and entry 3 is "a\0b", the message is about stream 3 and points back
        // to stream 1.
        if (!inserted.second) {
            throw CToolError(strWhere + "names the stream that stream " +
                             std::to_string(inserted.first->second + 1) +
                             " names, since names compare up to their first 0 byte" + kNothingDone);
        }
        CSource source;
        source.m_strName = entry.m_strName;
        source.m_strPath = entry.m_strFile;
        source.m_strWhere = strWhere;
        source.m_eLinks = CBeneathFolder::ELinks::followInside;
        source.m_nVersion = entry.m_nVersion;
        // Opened only to check it and learn its length. The handle is dropped at once, so a long
        // manifest does not hold a descriptor for each stream; Run opens the file again to read
        // it.
        OpenSource(folder, source.m_strPath, source.m_eLinks, strWhere, source.m_nSize);
        sources.push_back(std::move(source));
    }
    return sources;
}

std::vector<CImportCommand::CSource> CImportCommand::FromFolder(const CBeneathFolder& folder,
                                                                const std::string& strDir,
                                                                uint64_t& nLeftOut) {
    std::vector<CSource> sources;
    nLeftOut = 0;
    try {
        folder.Walk([&](const std::string& strInside, const struct stat& st) {
            // Left out without a fault; Run reports the number at the end.
            if (!S_ISREG(st.st_mode)) {
                ++nLeftOut;
                return;
            }
            // Thrown without the closing words, since the catch below adds them to whatever leaves
            // the walk.
            if (static_cast<uint64_t>(st.st_size) > kMaxStreamSize)
                throw CToolError(strDir + ": " + TooLarge(strInside));
            // The other fields keep their defaults: links are refused, faults get no special
            // beginning, and the missing version tells Run to choose one.
            CSource source;
            source.m_strName = strInside;
            source.m_strPath = strInside;
            source.m_nSize = static_cast<uint64_t>(st.st_size);
            sources.push_back(std::move(source));
        });
    } catch (const CToolError& e) {
        throw CToolError(e.what() + std::string(kNothingDone));
    }
    // A folder listing has no fixed order, so sorting makes the same files go into the store in
    // the same order each time.
    std::sort(sources.begin(), sources.end(),
              [](const CSource& a, const CSource& b) { return a.m_strName < b.m_strName; });
    return sources;
}

int CImportCommand::Run(const std::string& strFile, const std::string& strDir) {
    const CBeneathFolder folder(strDir);
    const std::string strManifest =
        (strDir.back() == '/' ? strDir : strDir + "/") + CExportName::kManifest;
    struct stat st;
    // A link of this name counts as a manifest even when it leads nowhere. It is then opened or
    // refused by FromManifest, instead of import quietly taking the folder as one without a
    // manifest.
    const bool bManifest =
        ::fstatat(folder.GetHandle(), CExportName::kManifest, &st, AT_SYMLINK_NOFOLLOW) == 0;
    uint64_t nLeftOut = 0;
    const std::vector<CSource> sources =
        bManifest ? FromManifest(folder, strManifest) : FromFolder(folder, strDir, nLeftOut);
    uint64_t nTotal = 0;
    for (const CSource& source : sources) nTotal += source.m_nSize;

    CModuleLoader loader(CModuleLoader::FindModule(m_strModuleOption));
    // Settled once, before the store is touched, because the loading, the merge and the final
    // message all depend on the same answer.
    const bool bExists = ::lstat(strFile.c_str(), &st) == 0;
    CStoreFile dest(loader, strFile);
    dest.SetProgressOutput(m_pProgress);
    if (bExists)
        dest.Load(m_bKeepLater ? CStoreFile::EDuplicates::load : CStoreFile::EDuplicates::refuse);
    // Into a new file the streams go as they are; into one that exists, through a store of
    // the folder's own and the merge.
    std::unique_ptr<CStoreFile> pFolder;
    // MergeStore works between two stores, so the folder's streams need one of their own.
    if (bExists) pFolder = std::make_unique<CStoreFile>(loader, strDir);
    CStoreFile& into = bExists ? *pFolder : dest;

    std::vector<std::pair<std::string, int32_t>> streams;
    CNullFile counted;
    CProgressFile progress(counted, nTotal, m_pProgress, "reading " + strDir);
    for (const CSource& source : sources) {
        // Opened again as it was checked: whatever changed in the folder since, the bytes
        // come from beneath it.
        uint64_t nSize = 0;
        // The length is taken afresh to size the buffer for the file as it is now, while nTotal
        // still rests on the lengths found by the check.
        CBeneathFolder::CHandle file =
            OpenSource(folder, source.m_strPath, source.m_eLinks, source.m_strWhere, nSize);
        std::vector<uint8_t> bytes =
            ReadWhole(file.Get(), folder.GetRealPath() + "/" + source.m_strPath, nSize, progress);
        int32_t nVersion = sorvel::format::kNewStreamVersion;
        // A version in the manifest wins, then the one the existing file has, then that of a new
        // stream. If the file has "a" at version 7 and there is no manifest, "a" goes in at 7;
        // equal is not higher, so its bytes are carried over. SelectStream must come first, as
        // GetStreamVersion answers for the selected stream.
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
        // The outcomes are gathered now and printed only after Save, so a failed save does not
        // follow a report of success.
        dest.MergeStore(*pFolder, streams, [&outcomes](const CTransferOutcome& outcome) {
            outcomes.push_back(outcome);
        });
    }
    // The merge is done with the folder's store, so its copy of the bytes is released before
    // saving. For a new file the pointer is already null.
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
            // A new stream that was not carried over is counted under "kept": of 5 outcomes with 3
            // carried, 1 of them new, the line says 3 carried over, 1 new, 2 kept.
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
    // For a new file there was no merge, so the list is empty and nothing is printed.
    for (const CTransferOutcome& outcome : outcomes) {
        if (outcome.m_bCarried) continue;
        m_out << "  kept " << CTextForm::Quoted(outcome.m_strName) << ": ";
        // Even a stream the file lacked can fail the version rule: it is first made at version 1,
        // so a version of 0 in the folder is lower and its bytes are not taken.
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
