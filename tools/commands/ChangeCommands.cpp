#include "tools/commands/ChangeCommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "sorvel/FileException.h"
#include "sorvel/SaveDebris.h"
#include "sorvel/StoreFileError.h"
#include "sorvel/StoreFormat.h"
#include "tools/analysis/StoreFileReader.h"
#include "tools/files/InputBytes.h"
#include "tools/files/PieceFile.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"
#include "tools/text/TypedValue.h"

namespace {

using sorvel::format::kMaxStreamSize;

// A dry run finds its destination again this many times in a row when another command
// replaces or makes it meanwhile, as a change's lock does, before it counts as busy.
constexpr int kMaxReplacedInARow = 100;

// What the name of place holds now (a link not followed), into *pst; false when nothing.
bool FindIn(const CStorePath& place, struct stat* pst) {
    return place.GetFolder() >= 0 && ::fstatat(place.GetFolder(), place.GetName().c_str(), pst,
                                               place.IsInProc() ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

CChangeCommands::CChangeCommands(std::ostream& out, std::string strModuleOption,
                                 std::ostream* pProgress, int hInput)
    : m_out(out),
      m_strModuleOption(std::move(strModuleOption)),
      m_pProgress(pProgress),
      m_hInput(hInput) {}

CChangeCommands::~CChangeCommands() = default;

const CModuleLoader& CChangeCommands::Module() {
    if (!m_pLoader)
        m_pLoader = std::make_unique<CModuleLoader>(CModuleLoader::FindModule(m_strModuleOption));
    return *m_pLoader;
}

std::unique_ptr<CStoreFile> CChangeCommands::OpenStore(const std::string& strFile) {
    auto pFile = std::make_unique<CStoreFile>(Module(), strFile);
    pFile->SetProgressOutput(m_pProgress);
    return pFile;
}

CStoreFile::EDuplicates CChangeCommands::Duplicates() const noexcept {
    return m_bKeepLater ? CStoreFile::EDuplicates::load : CStoreFile::EDuplicates::refuse;
}

void CChangeCommands::PrepareToChange(CFileLock& lock, bool bSplitLinks) {
    lock.PrepareToChange(bSplitLinks, kHowToSplitLinks);
    if (lock.GetPlace() != nullptr)
        CheckFolder(*lock.GetPlace(), lock.GetPath(), !lock.IsMissing());
}

void CChangeCommands::CheckFolder(const CStorePath& place, const std::string& strFile,
                                  bool bExists) {
    // A save makes its temporary file in the folder and renames it there, so the folder is
    // checked before the work, and a dry run is refused as the save would be.
    int nError = place.GetFolderError();
    if (place.GetFolder() >= 0)
        nError = ::faccessat(place.GetFolder(), ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
    if (nError == 0) return;
    CFileException fault("cannot make a temporary file in", nError, place.GetFolderPath().c_str());
    throw CToolError(CTextForm::Escaped(strFile) + ": not saved: " + CTextForm::FileFault(fault) +
                     (bExists ? "; the file is unchanged" : "; no file was made"));
}

std::unique_ptr<CFileLock> CChangeCommands::LockForDryRun(const std::string& strDest,
                                                          const std::vector<CFileLock*>& sources,
                                                          bool bMayBeMissing) {
    for (int nTry = 1;; ++nTry) {
        // The place is found before the file is opened, as a change finds it, so that a
        // link the change would not follow is refused here in the change's words.
        CStorePath place(strDest);
        struct stat st;
        std::unique_ptr<CFileLock> pDest;
        if (!bMayBeMissing || FindIn(place, &st))
            pDest = std::make_unique<CFileLock>(strDest, CFileLock::EMode::shared);
        std::vector<CFileLock*> locks = sources;
        if (pDest) locks.insert(locks.begin(), pDest.get());
        CFileLock::Acquire(locks, m_nWaitSeconds, kHowToWait);
        // The checks are of the file locked, which must be the one the place holds now.
        bool bFound = FindIn(place, &st);
        if (pDest ? bFound && SameFile(st, pDest->GetStatus()) : !bFound) {
            // On a shared lock it only refuses: there is no place whose debris to remove.
            if (pDest) pDest->PrepareToChange(m_bSplitLinks, kHowToSplitLinks);
            CheckFolder(place, strDest, pDest != nullptr);
            return pDest;
        }
        if (nTry == kMaxReplacedInARow) {
            throw CStoreFileError(CStoreFileError::EKind::busy, strDest,
                                  "is being changed by another command; nothing was changed");
        }
    }
}

std::unique_ptr<CStoreFile> CChangeCommands::LockToChange(CFileLock& lock) {
    lock.Acquire(m_nWaitSeconds, kHowToWait);
    PrepareToChange(lock, m_bSplitLinks);
    return LoadToChange(lock);
}

std::unique_ptr<CStoreFile> CChangeCommands::LoadToChange(const CFileLock& lock) {
    std::unique_ptr<CStoreFile> pStore = OpenStore(lock.GetPath());
    CStoreFileReader reader(lock.GetDescriptor(), lock.GetPath());
    m_strDoing = "loading it";
    pStore->Load(reader, Duplicates());
    return pStore;
}

int CChangeCommands::Guarded(const std::string& strFile, const std::function<int()>& fnCommand) {
    m_strDoing = "starting";
    try {
        return fnCommand();
    } catch (const std::bad_alloc&) {
        throw CToolError(CTextForm::Escaped(strFile) + ": out of memory while " + m_strDoing +
                         "; nothing was changed");
    }
}

int CChangeCommands::New(const std::string& strFile, bool bForce) {
    return Guarded(strFile, [&] {
        std::unique_ptr<CStoreFile> pStore = OpenStore(strFile);
        CFileLock lock(strFile, CFileLock::EMode::exclusive, true);
        lock.Acquire(m_nWaitSeconds, kHowToWait);
        if (!bForce && !lock.IsMissing()) {
            throw CToolError(CTextForm::Escaped(strFile) +
                             ": already exists (give --force to replace it with an empty store)");
        }
        PrepareToChange(lock, m_bSplitLinks);
        m_strDoing = "saving it";
        pStore->Save();
        return 0;
    });
}

int CChangeCommands::Put(const std::string& strFile, const std::string& strName,
                         const std::string& strSource) {
    return Guarded(strFile, [&] {
        // A pipe is read before the lock is taken: its writer may be slow.
        m_strDoing = strSource == "-" ? "reading the input" : "reading " + strSource;
        CInputBytes input(strFile, strSource, m_hInput);
        Module();
        CFileLock lock(strFile, CFileLock::EMode::exclusive);
        std::unique_ptr<CStoreFile> pStore = LockToChange(lock);
        OVSorvel& store = pStore->GetStore();
        int32_t nVersion = store.SelectStream(strName.c_str()) == 1
                               ? store.GetStreamVersion()
                               : sorvel::format::kNewStreamVersion;
        m_strDoing = "putting " + std::to_string(input.GetSize()) + " bytes into stream " +
                     CTextForm::Quoted(strName);
        CPieceFile bytes;
        input.MoveInto(bytes);
        pStore->PutStream(strName, nVersion, bytes, input.GetSize());
        m_strDoing = "saving it";
        pStore->Save();
        return 0;
    });
}

int CChangeCommands::Write(const std::string& strFile, const std::string& strName,
                           const std::vector<std::string>& values, std::optional<uint64_t> nAt) {
    return Guarded(strFile, [&] {
        std::vector<uint8_t> encoded;
        for (const std::string& strValue : values) {
            try {
                CTypedValue::Parse(strValue).Encode(encoded);
            } catch (const CToolError& e) {
                throw CToolError(CTextForm::Escaped(strFile) + ": " + e.what());
            }
        }
        if (encoded.size() > kMaxStreamSize) {
            throw CToolError(CTextForm::Escaped(strFile) +
                             ": the values take more bytes than a stream can hold");
        }
        Module();
        CFileLock lock(strFile, CFileLock::EMode::exclusive);
        std::unique_ptr<CStoreFile> pStore = LockToChange(lock);
        OVSorvel& store = pStore->GetStore();
        bool bExists = store.SelectStream(strName.c_str()) == 1;
        int32_t nVersion = bExists ? store.GetStreamVersion() : sorvel::format::kNewStreamVersion;
        m_strDoing = "writing into stream " + CTextForm::Quoted(strName);
        if (!nAt) {
            pStore->PutStream(strName, nVersion, encoded.data(),
                              static_cast<uint32_t>(encoded.size()));
        } else {
            // The stream's other bytes come from its record in the same locked file.
            CStoreFileReader reader(lock.GetDescriptor(), strFile);
            CRecordHeader header;
            if (!bExists || !reader.FindKept(strName, header)) {
                throw CToolError(CTextForm::Escaped(strFile) + ": no stream " +
                                 CTextForm::Quoted(strName) + " to write into at byte " +
                                 std::to_string(*nAt));
            }
            uint64_t nSize = header.m_nSize;
            if (*nAt > nSize) {
                throw CToolError(CTextForm::Escaped(strFile) + ": stream " +
                                 CTextForm::Quoted(strName) + " ends at byte " +
                                 std::to_string(nSize) + "; --at " + std::to_string(*nAt) +
                                 " is beyond its end");
            }
            uint64_t nEnd = *nAt + encoded.size();
            if (nEnd > kMaxStreamSize) {
                throw CToolError(CTextForm::Escaped(strFile) + ": the values would end at byte " +
                                 std::to_string(nEnd) + ", beyond the largest stream (" +
                                 std::to_string(kMaxStreamSize) + " bytes)");
            }
            CPieceFile bytes;
            bytes.AddRange(reader.GetDescriptor(), header.m_nDataOffset, *nAt, strFile);
            bytes.AddRun(encoded.data(), encoded.size());
            if (nEnd < nSize)
                bytes.AddRange(reader.GetDescriptor(), header.m_nDataOffset + nEnd, nSize - nEnd,
                               strFile);
            pStore->PutStream(strName, nVersion, bytes,
                              static_cast<uint32_t>(std::max(nSize, nEnd)));
        }
        m_strDoing = "saving it";
        pStore->Save();
        return 0;
    });
}

int CChangeCommands::Remove(const std::string& strFile, const std::vector<std::string>& names) {
    return Guarded(strFile, [&] {
        Module();
        CFileLock lock(strFile, CFileLock::EMode::exclusive);
        std::unique_ptr<CStoreFile> pStore = LockToChange(lock);
        OVSorvel& store = pStore->GetStore();
        for (const std::string& strName : names) {
            if (store.SelectStream(strName.c_str()) != 1) {
                throw CToolError(CTextForm::Escaped(strFile) + ": no stream " +
                                 CTextForm::Quoted(strName) + "; nothing was removed");
            }
        }
        for (const std::string& strName : names) store.RemoveStream(strName.c_str());
        m_strDoing = "saving it";
        pStore->Save();
        return 0;
    });
}

int CChangeCommands::Version(const std::string& strFile, const std::string& strName,
                             std::optional<int64_t> nNew) {
    if (nNew && (*nNew < INT32_MIN || *nNew > INT32_MAX)) {
        throw CToolError(CTextForm::Escaped(strFile) + ": version " + std::to_string(*nNew) +
                         " does not fit in a version (-2147483648 to 2147483647)");
    }
    return Guarded(strFile, [&] {
        Module();
        // Printing changes nothing, so it shares the file and takes it as loading does.
        CFileLock lock(strFile, nNew ? CFileLock::EMode::exclusive : CFileLock::EMode::shared);
        lock.Acquire(m_nWaitSeconds, kHowToWait);
        std::unique_ptr<CStoreFile> pStore;
        if (nNew) {
            PrepareToChange(lock, m_bSplitLinks);
            pStore = LoadToChange(lock);
        } else {
            pStore = OpenStore(strFile);
            CStoreFileReader reader(lock.GetDescriptor(), strFile);
            m_strDoing = "loading it";
            pStore->Load(reader);
        }
        OVSorvel& store = pStore->GetStore();
        if (store.SelectStream(strName.c_str()) != 1) {
            throw CToolError(CTextForm::Escaped(strFile) + ": no stream " +
                             CTextForm::Quoted(strName));
        }
        int32_t nOld = store.GetStreamVersion();
        if (!nNew) {
            m_out << nOld << '\n';
            return 0;
        }
        int32_t nVersion = static_cast<int32_t>(*nNew);
        if (store.SetStreamVersion(nVersion) == -1) {
            throw CToolError(CTextForm::Escaped(strFile) + ": stream " +
                             CTextForm::Quoted(strName) + " has version " + std::to_string(nOld) +
                             "; " + std::to_string(nVersion) +
                             " is lower, and a version can only rise");
        }
        m_strDoing = "saving it";
        pStore->Save();
        return 0;
    });
}

void CChangeCommands::Report(const std::string& strSender, const CTransferOutcome& outcome) {
    m_bReported = true;
    std::string strName = CTextForm::Quoted(outcome.m_strName);
    std::string strFrom = "source version " + std::to_string(outcome.m_nSenderVersion);
    std::string strTo = "destination version " + std::to_string(outcome.m_nReceiverVersion);
    m_out << CTextForm::Escaped(strSender) << ": ";
    if (outcome.m_bCarried && outcome.m_bNew) {
        m_out << "carried over " << strName << ": new in the destination, " << strFrom << '\n';
    } else if (outcome.m_bCarried) {
        m_out << "carried over " << strName << ": " << strFrom << ", " << strTo << '\n';
    } else if (outcome.m_bNew) {
        m_out << "kept " << strName << ": new in the destination at version 1, higher than "
              << strFrom << ", so it holds the " << sorvel::format::kNewStreamCapacity
              << " zero bytes of a new stream\n";
    } else {
        m_out << "kept " << strName << ": " << strTo << " is higher than " << strFrom << '\n';
    }
}

void CChangeCommands::Transfer(CStoreFile& store, const CFileLock& source,
                               CStoreFile::ETransfer eTransfer) {
    const std::string& strSource = source.GetPath();
    m_strDoing = (eTransfer == CStoreFile::ETransfer::merge ? "merging " : "copying ") +
                 CTextForm::Quoted(strSource) + " into it";
    CStoreFileReader reader(source.GetDescriptor(), strSource);
    store.TransferFrom(reader, eTransfer, Duplicates(), [&](const CTransferOutcome& outcome) {
        Report(strSource, outcome);
        // An output that fails stops the work at once, while the system's error is its own.
        CheckOutput(store.GetPath(), false);
    });
}

void CChangeCommands::CheckOutput(const std::string& strFile, bool bFlush) {
    if (bFlush) m_out.flush();
    if (!m_out) {
        throw CToolError(CTextForm::Escaped(strFile) + ": cannot write to the output: " +
                         std::strerror(errno) + "; nothing was changed");
    }
}

int CChangeCommands::Merge(const std::string& strDest, const std::vector<std::string>& sources,
                           bool bDryRun) {
    return Guarded(strDest, [&] {
        Module();
        std::vector<std::unique_ptr<CFileLock>> sourceLocks;
        std::vector<CFileLock*> locks;
        for (const std::string& strSource : sources) {
            sourceLocks.push_back(std::make_unique<CFileLock>(strSource, CFileLock::EMode::shared));
            locks.push_back(sourceLocks.back().get());
        }
        // The destination first: a source that is the same file shares its lock.
        std::unique_ptr<CFileLock> pDest;
        if (bDryRun) {
            pDest = LockForDryRun(strDest, locks, false);
        } else {
            pDest = std::make_unique<CFileLock>(strDest, CFileLock::EMode::exclusive);
            locks.insert(locks.begin(), pDest.get());
            CFileLock::Acquire(locks, m_nWaitSeconds, kHowToWait);
            PrepareToChange(*pDest, m_bSplitLinks);
        }
        std::unique_ptr<CStoreFile> pStore = LoadToChange(*pDest);
        m_bReported = false;
        for (const auto& pSource : sourceLocks)
            Transfer(*pStore, *pSource, CStoreFile::ETransfer::merge);
        if (bDryRun)
            CheckOutput(strDest, true);
        else
            SaveTransfer(*pStore);
        return 0;
    });
}

int CChangeCommands::Copy(const std::string& strSource, const std::string& strDest, bool bDryRun) {
    return Guarded(strDest, [&] {
        Module();
        CFileLock source(strSource, CFileLock::EMode::shared);
        if (bDryRun) {
            // A destination that is not there is an empty store; nothing is made.
            std::unique_ptr<CFileLock> pDest = LockForDryRun(strDest, {&source}, true);
            std::unique_ptr<CStoreFile> pStore = pDest ? LoadToChange(*pDest) : OpenStore(strDest);
            Transfer(*pStore, source, CStoreFile::ETransfer::copy);
            CheckOutput(strDest, true);
            return 0;
        }
        CFileLock dest(strDest, CFileLock::EMode::exclusive, true);
        CFileLock::Acquire({&dest, &source}, m_nWaitSeconds, kHowToWait);
        PrepareToChange(dest, m_bSplitLinks);
        std::unique_ptr<CStoreFile> pDest =
            dest.IsMissing() ? OpenStore(strDest) : LoadToChange(dest);
        m_bReported = false;
        Transfer(*pDest, source, CStoreFile::ETransfer::copy);
        SaveTransfer(*pDest);
        return 0;
    });
}

void CChangeCommands::SaveTransfer(CStoreFile& store) {
    // The lines went out as the streams were carried, to keep memory bounded; they must
    // all be written before the new file takes the old one's place.
    CheckOutput(store.GetPath(), true);
    m_strDoing = "saving it";
    try {
        store.Save();
    } catch (const CToolError& e) {
        // A save that failed takes the lines back.
        if (!m_bReported) throw;
        throw CToolError(std::string(e.what()) + "; the lines above did not take effect");
    }
}
