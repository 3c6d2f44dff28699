/*
 * Carries out the commands that change store files: make an empty one, fill a stream from a file
 * or from typed values, remove streams, show or raise a version, and merge or copy between files.
 * A change is made on a store in memory and reaches the file only in the Save at the end, so a
 * check that throws earlier has saved nothing. The stores come from OpenStore or LoadToChange and
 * share one module, loaded when first needed.
 */
#include "tools/ChangeCommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "sorvel/File.h"
#include "sorvel/StoreFormat.h"
#include "tools/TextForm.h"
#include "tools/ToolError.h"
#include "tools/TypedValue.h"

namespace {

using sorvel::format::kMaxStreamSize;
// Bytes read from an input at a time.
constexpr uint32_t kPiece = 64 * 1024;

// A file is there, or a symbolic link to one: a dangling link names a file yet to be
// made, where it points.
bool Exists(const std::string& strPath) {
    struct stat st;
    return ::stat(strPath.c_str(), &st) == 0;
}

}  // namespace

CChangeCommands::CChangeCommands(std::ostream& out, std::string strModuleOption,
                                 std::ostream* pProgress, int hInput)
    : m_out(out),
      m_strModuleOption(std::move(strModuleOption)),
      m_pProgress(pProgress),
      m_hInput(hInput) {}

CChangeCommands::~CChangeCommands() = default;

// If the search or the load throws, m_pLoader stays empty and the next call tries again. Once set,
// it serves each store of a command, so a merge of many files loads the module once.
const CModuleLoader& CChangeCommands::Module() {
    if (!m_pLoader)
        m_pLoader = std::make_unique<CModuleLoader>(CModuleLoader::FindModule(m_strModuleOption));
    return *m_pLoader;
}

// Reads nothing from strFile: New and Copy rely on getting an empty store here, and the other
// callers load it themselves.
std::unique_ptr<CStoreFile> CChangeCommands::OpenStore(const std::string& strFile) {
    auto pFile = std::make_unique<CStoreFile>(Module(), strFile);
    pFile->SetProgressOutput(m_pProgress);
    return pFile;
}

// Refuses a file that holds a name twice, because the commands pick streams by name and could not
// tell which one is meant. Merge and Copy load their sources this way too.
std::unique_ptr<CStoreFile> CChangeCommands::LoadToChange(const std::string& strFile) {
    std::unique_ptr<CStoreFile> pFile = OpenStore(strFile);
    pFile->Load(CStoreFile::EDuplicates::refuse);
    return pFile;
}

// Takes - as the input descriptor, so a file of that name has to be given as ./-. strFile serves
// the messages only.
std::vector<uint8_t> CChangeCommands::ReadSource(const std::string& strFile,
                                                 const std::string& strSource) {
    std::vector<uint8_t> bytes;
    std::string strShown = strSource == "-" ? "the input" : CTextForm::Quoted(strSource);
    auto Append = [&](const uint8_t* pb, size_t n) {
        // Checked before the bytes are added, so a source without end stops at the limit instead
        // of filling memory. Exactly kMaxStreamSize bytes still pass.
        if (bytes.size() + n > kMaxStreamSize) {
            throw CToolError(CTextForm::Escaped(strFile) + ": " + strShown +
                             " holds more than a stream can (" + std::to_string(kMaxStreamSize) +
                             " bytes)");
        }
        bytes.insert(bytes.end(), pb, pb + n);
    };
    std::vector<uint8_t> piece(kPiece);
    if (strSource == "-") {
        for (;;) {
            ssize_t n = ::read(m_hInput, piece.data(), piece.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                throw CToolError(std::string("cannot read the input: ") + std::strerror(errno));
            // Only 0 is the end: a pipe may give fewer bytes than asked for and have more to come.
            if (n == 0) break;
            Append(piece.data(), static_cast<size_t>(n));
        }
    } else {
        CFile file(strSource.c_str(), CFile::modeRead);
        for (;;) {
            uint32_t n = file.Read(piece.data(), kPiece);
            if (n == 0) break;
            Append(piece.data(), n);
        }
    }
    return bytes;
}

int CChangeCommands::New(const std::string& strFile, bool bForce) {
    if (!bForce && Exists(strFile)) {
        throw CToolError(CTextForm::Escaped(strFile) +
                         ": already exists (give --force to replace it with an empty store)");
    }
    // With --force the old file is not loaded, so its content plays no part in the new store.
    OpenStore(strFile)->Save();
    return 0;
}

int CChangeCommands::Put(const std::string& strFile, const std::string& strName,
                         const std::string& strSource) {
    std::vector<uint8_t> bytes = ReadSource(strFile, strSource);
    std::unique_ptr<CStoreFile> pStore = LoadToChange(strFile);
    // New content does not change the version: a stream at version 5 is put back at 5.
    int32_t nVersion = pStore->GetStore().SelectStream(strName.c_str()) == 1
                           ? pStore->GetStore().GetStreamVersion()
                           : sorvel::format::kNewStreamVersion;
    pStore->PutStream(strName, nVersion, bytes.data(), static_cast<uint32_t>(bytes.size()));
    pStore->Save();
    return 0;
}

int CChangeCommands::Write(const std::string& strFile, const std::string& strName,
                           const std::vector<std::string>& values, std::optional<uint64_t> nAt) {
    // Holds the values end to end: u8:7 and u16:7 give 07 07 00. A bad value ends the command
    // before the store is loaded.
    std::vector<uint8_t> encoded;
    for (const std::string& strValue : values) {
        try {
            CTypedValue::Parse(strValue).Encode(encoded);
        } catch (const CToolError& e) {
            throw CToolError(CTextForm::Escaped(strFile) + ": " + e.what());
        }
    }
    std::unique_ptr<CStoreFile> pStore = LoadToChange(strFile);
    OVSorvel& store = pStore->GetStore();
    bool bExists = store.SelectStream(strName.c_str()) == 1;
    int32_t nVersion = bExists ? store.GetStreamVersion() : sorvel::format::kNewStreamVersion;
    std::vector<uint8_t> bytes;
    // With an offset the values overwrite part of the stream, which must exist; without one they
    // become its whole content, and a missing stream is made.
    if (nAt) {
        if (!pStore->ReadStream(strName, bytes)) {
            throw CToolError(CTextForm::Escaped(strFile) + ": no stream " +
                             CTextForm::Quoted(strName) + " to write into at byte " +
                             std::to_string(*nAt));
        }
        // An offset equal to the size is allowed and appends. This check comes before the sum
        // below so that a huge offset cannot make it overflow.
        if (*nAt > bytes.size()) {
            throw CToolError(CTextForm::Escaped(strFile) + ": stream " +
                             CTextForm::Quoted(strName) + " ends at byte " +
                             std::to_string(bytes.size()) + "; --at " + std::to_string(*nAt) +
                             " is beyond its end");
        }
        uint64_t nEnd = *nAt + encoded.size();
        if (nEnd > kMaxStreamSize) {
            throw CToolError(CTextForm::Escaped(strFile) + ": the values would end at byte " +
                             std::to_string(nEnd) + ", beyond the largest stream (" +
                             std::to_string(kMaxStreamSize) + " bytes)");
        }
        // Grows but never shrinks: 4 bytes at offset 8 of a 10-byte stream end at 12 and lengthen
        // it, while 2 bytes at offset 3 end at 5 and leave bytes 5 to 9 as they were.
        if (nEnd > bytes.size()) bytes.resize(static_cast<size_t>(nEnd));
        std::copy(encoded.begin(), encoded.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(*nAt));
    } else {
        if (encoded.size() > kMaxStreamSize) {
            throw CToolError(CTextForm::Escaped(strFile) +
                             ": the values take more bytes than a stream can hold");
        }
        bytes = std::move(encoded);
    }
    pStore->PutStream(strName, nVersion, bytes.data(), static_cast<uint32_t>(bytes.size()));
    pStore->Save();
    return 0;
}

int CChangeCommands::Remove(const std::string& strFile, const std::vector<std::string>& names) {
    std::unique_ptr<CStoreFile> pStore = LoadToChange(strFile);
    OVSorvel& store = pStore->GetStore();
    // All names are checked before the first removal, so one wrong name removes nothing, as the
    // message says. A name given twice passes both times.
    for (const std::string& strName : names) {
        if (store.SelectStream(strName.c_str()) != 1) {
            throw CToolError(CTextForm::Escaped(strFile) + ": no stream " +
                             CTextForm::Quoted(strName) + "; nothing was removed");
        }
    }
    for (const std::string& strName : names) store.RemoveStream(strName.c_str());
    pStore->Save();
    return 0;
}

int CChangeCommands::Version(const std::string& strFile, const std::string& strName,
                             std::optional<int64_t> nNew) {
    // Tested in 64 bits, before the cast to int32_t below could turn 2147483648 into -2147483648.
    if (nNew && (*nNew < INT32_MIN || *nNew > INT32_MAX)) {
        throw CToolError(CTextForm::Escaped(strFile) + ": version " + std::to_string(*nNew) +
                         " does not fit in a version (-2147483648 to 2147483647)");
    }
    // Printing changes nothing, so it takes the file as loading does.
    std::unique_ptr<CStoreFile> pStore;
    if (nNew) {
        pStore = LoadToChange(strFile);
    } else {
        pStore = OpenStore(strFile);
        pStore->Load();
    }
    OVSorvel& store = pStore->GetStore();
    if (store.SelectStream(strName.c_str()) != 1) {
        throw CToolError(CTextForm::Escaped(strFile) + ": no stream " + CTextForm::Quoted(strName));
    }
    int32_t nOld = store.GetStreamVersion();
    if (!nNew) {
        m_out << nOld << '\n';
        return 0;
    }
    int32_t nVersion = static_cast<int32_t>(*nNew);
    // -1 is the store's refusal; nOld was read beforehand so that the message can give both
    // versions.
    if (store.SetStreamVersion(nVersion) == -1) {
        throw CToolError(CTextForm::Escaped(strFile) + ": stream " + CTextForm::Quoted(strName) +
                         " has version " + std::to_string(nOld) + "; " + std::to_string(nVersion) +
                         " is lower, and a version can only rise");
    }
    pStore->Save();
    return 0;
}

// Two flags make four cases. The odd one is new but not carried: the stream was made at version 1,
// a source at version 0 is lower, so the line says what the new stream holds instead.
std::string CChangeCommands::Report(const std::string& strSender,
                                    const std::vector<CTransferOutcome>& outcomes) {
    std::string strLines;
    for (const CTransferOutcome& outcome : outcomes) {
        std::string strName = CTextForm::Quoted(outcome.m_strName);
        std::string strFrom = "source version " + std::to_string(outcome.m_nSenderVersion);
        std::string strTo = "destination version " + std::to_string(outcome.m_nReceiverVersion);
        strLines += CTextForm::Escaped(strSender) + ": ";
        if (outcome.m_bCarried && outcome.m_bNew) {
            strLines += "carried over " + strName + ": new in the destination, " + strFrom;
        } else if (outcome.m_bCarried) {
            strLines += "carried over " + strName + ": " + strFrom + ", " + strTo;
        } else if (outcome.m_bNew) {
            strLines += "kept " + strName + ": new in the destination at version 1, higher than " +
                        strFrom + ", so it holds the " +
                        std::to_string(sorvel::format::kNewStreamCapacity) +
                        " zero bytes of a new stream";
        } else {
            strLines += "kept " + strName + ": " + strTo + " is higher than " + strFrom;
        }
        strLines += '\n';
    }
    return strLines;
}

int CChangeCommands::Merge(const std::string& strDest, const std::vector<std::string>& sources,
                           bool bDryRun) {
    std::unique_ptr<CStoreFile> pDest = LoadToChange(strDest);
    // What was carried over is told once it is saved: a failed save carries nothing.
    std::string strReport;
    // Sources are merged in the order given into one store in memory, so a later one meets what
    // those before it left. If one fails to load, the exception skips both save and report.
    for (const std::string& strSource : sources) {
        std::unique_ptr<CStoreFile> pSource = LoadToChange(strSource);
        strReport += Report(strSource, pDest->MergeFrom(*pSource));
    }
    if (!bDryRun) pDest->Save();
    m_out << strReport;
    return 0;
}

int CChangeCommands::Copy(const std::string& strSource, const std::string& strDest, bool bDryRun) {
    std::unique_ptr<CStoreFile> pSource = LoadToChange(strSource);
    // A missing destination starts as an empty store; in a dry run it is not saved, so no file
    // appears.
    std::unique_ptr<CStoreFile> pDest =
        Exists(strDest) ? LoadToChange(strDest) : OpenStore(strDest);
    std::string strReport = Report(strSource, pSource->CopyTo(*pDest));
    if (!bDryRun) pDest->Save();
    m_out << strReport;
    return 0;
}
