/*
 * Carries out each command of the program on a store file, by one of two routes. List, Cat, Dump,
 * Read and Check walk the file record by record with CRecordScanner, and all but Check make one
 * whole pass before they print. The other commands get a CStoreFile from OpenStore, which loads
 * the module on first use, and work on the store in memory; Save comes last, so an error raised
 * earlier leaves the file as it was. Faults travel as CToolError, and only Check turns one into
 * output with exit code 1.
 */
#include "tools/Commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "sorvel/File.h"
#include "tools/HexDump.h"
#include "tools/RecordScanner.h"
#include "tools/TextForm.h"
#include "tools/ToolError.h"
#include "tools/TypedValue.h"

namespace {

// A stream's size is a signed 32-bit field.
constexpr uint64_t kMaxStreamBytes = 0x7FFFFFFF;
// Bytes moved at a time by cat and by reading an input.
constexpr uint32_t kPiece = 64 * 1024;
// ls pads names to the longest, up to this many characters.
constexpr size_t kMaxNameColumn = 40;

// The length comes from the CString and not from a terminator, so a name with a zero byte inside
// stays whole and remains a distinct key in the sets and maps below.
std::string NameOf(const CString& str) {
    return std::string(str.GetString(), str.GetLength());
}

// Lengths are compared first, so memcmp never reads past the shorter name. The match is byte for
// byte: case counts, and so do different encodings of the same character.
bool NameIs(const CStreamRecord& rec, const std::string& strName) {
    return rec.m_strName.GetLength() == strName.size() &&
           std::memcmp(rec.m_strName.GetString(), strName.data(), strName.size()) == 0;
}

// Characters a name takes on a terminal: UTF-8 continuation bytes take none.
size_t ShownWidth(const std::string& str) {
    size_t n = 0;
    // For example, 0xC3 0xA9 is one character in two bytes: 0xC3 & 0xC0 is 0xC0 and counts, 0xA9 &
    // 0xC0 is 0x80 and does not.
    for (unsigned char c : str) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

size_t Digits(uint64_t n) {
    return std::to_string(n).size();
}

// Only exactly 1 takes the singular, so an empty store gives "0 streams".
std::string Plural(uint64_t n, const char* pszOne, const char* pszMany) {
    return std::to_string(n) + " " + (n == 1 ? pszOne : pszMany);
}

// lstat looks at the path itself and does not follow a symbolic link, so a link whose target is
// gone still counts as existing.
bool Exists(const std::string& strPath) {
    struct stat st;
    return ::lstat(strPath.c_str(), &st) == 0;
}

}  // namespace

// Only keeps its arguments. The module is not looked for here, so the commands that scan the file
// work without one.
CCommands::CCommands(std::ostream& out, std::string strModuleOption, std::ostream* pProgress,
                     int hInput)
    : m_out(out),
      m_strModuleOption(std::move(strModuleOption)),
      m_pProgress(pProgress),
      m_hInput(hInput) {}

CCommands::~CCommands() = default;

// The loader is made once and kept, so all stores of one command share the same module. If finding
// or loading it throws, m_pLoader stays null and the next call tries again. The reference holds as
// long as this object does.
const CModuleLoader& CCommands::Module() {
    if (!m_pLoader)
        m_pLoader = std::make_unique<CModuleLoader>(CModuleLoader::FindModule(m_strModuleOption));
    return *m_pLoader;
}

// Reading is left to the caller, because not every command wants it: New never calls Load, and
// Copy calls it on the destination only when that file exists.
std::unique_ptr<CStoreFile> CCommands::OpenStore(const std::string& strFile) {
    auto pFile = std::make_unique<CStoreFile>(Module(), strFile);
    pFile->SetProgressOutput(m_pProgress);
    return pFile;
}

// A stream's failed state stays set, so this also reports a write that failed earlier and was not
// checked.
void CCommands::WriteOut(const void* pb, size_t nCount) {
    m_out.write(static_cast<const char*>(pb), static_cast<std::streamsize>(nCount));
    if (!m_out)
        throw CToolError(std::string("cannot write to the output: ") + std::strerror(errno));
}

// Gathers the whole source in memory, since PutStream takes one buffer. strFile serves only to
// name the store in the message about size.
std::vector<uint8_t> CCommands::ReadSource(const std::string& strFile,
                                           const std::string& strSource) {
    std::vector<uint8_t> bytes;
    std::string strShown = strSource == "-" ? "the input" : strSource;
    auto Append = [&](const uint8_t* pb, size_t n) {
        // Tested before the insert, so the buffer never passes the limit: exactly 2147483647 bytes
        // are accepted, one more is refused. Put relies on this when it casts the size to 32 bits.
        if (bytes.size() + n > kMaxStreamBytes) {
            throw CToolError(strFile + ": " + strShown + " holds more than a stream can (" +
                             std::to_string(kMaxStreamBytes) + " bytes)");
        }
        bytes.insert(bytes.end(), pb, pb + n);
    };
    std::vector<uint8_t> piece(kPiece);
    if (strSource == "-") {
        for (;;) {
            // A pipe or terminal may hand over fewer bytes than asked for, so a short read is not
            // the end; only 0 is.
            ssize_t n = ::read(m_hInput, piece.data(), piece.size());
            // A signal that arrives before any byte was read makes read fail with EINTR. Nothing
            // is lost, so the read is simply repeated.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                throw CToolError(std::string("cannot read the input: ") + std::strerror(errno));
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

// *pnIndex is written only on a match and overwritten by each later one: with records a, b, a,
// looking for a gives index 2. Do not stop at the first match, or a fault further on would go
// unnoticed.
bool CCommands::FindLastRecord(const std::string& strFile, const std::string& strName,
                               uint32_t* pnIndex) {
    // A later record of the same name is the one a store keeps, and the whole file is
    // checked before anything of it is used.
    bool bFound = false;
    CFile file(strFile.c_str(), CFile::modeRead);
    CRecordScanner scanner(file, strFile);
    CStreamRecord rec;
    while (scanner.Next(rec)) {
        if (NameIs(rec, strName)) {
            bFound = true;
            *pnIndex = rec.m_nIndex;
        }
    }
    return bFound;
}

// Leaves the scanner just past the wanted header, so that ReadData then delivers that record's
// data. The scanner only moves forward, hence a fresh one is needed. An index that is not there
// ends the loop without an error, so callers pass one that FindLastRecord has just found.
void CCommands::MoveTo(CRecordScanner& scanner, uint32_t nIndex) {
    CStreamRecord rec;
    while (scanner.Next(rec) && rec.m_nIndex != nIndex) {
    }
}

// Reads the file twice, because which record is the last of its name is known only at the end of
// the first pass. When no record matches, bytes is left untouched.
bool CCommands::ScanStream(const std::string& strFile, const std::string& strName,
                           std::vector<uint8_t>& bytes) {
    uint32_t nIndex = 0;
    if (!FindLastRecord(strFile, strName, &nIndex)) return false;
    CFile file(strFile.c_str(), CFile::modeRead);
    CRecordScanner scanner(file, strFile);
    MoveTo(scanner, nIndex);
    bytes.clear();
    std::vector<uint8_t> piece(kPiece);
    for (;;) {
        uint32_t n = scanner.ReadData(piece.data(), kPiece);
        if (n == 0) break;
        bytes.insert(bytes.end(), piece.data(), piece.data() + n);
    }
    return true;
}

int CCommands::New(const std::string& strFile, bool bForce) {
    if (!bForce && Exists(strFile)) {
        throw CToolError(strFile +
                         ": already exists (give --force to replace it with an empty store)");
    }
    // No Load comes before this Save, so an empty store is written. With --force the old content
    // is never read, and need not be a valid store.
    OpenStore(strFile)->Save();
    return 0;
}

// Shows the records as they stand in the file: a name held by two records is listed twice and
// counted twice in the totals.
int CCommands::List(const std::string& strFile, bool bJson) {
    // The first pass checks the whole file and measures the columns, so that a corrupt
    // file prints nothing but its fault; the second prints.
    size_t nNameWidth = 0, nVersionWidth = 1, nSizeWidth = 1;
    uint64_t nCount = 0, nBytes = 0;
    {
        CFile file(strFile.c_str(), CFile::modeRead);
        CRecordScanner scanner(file, strFile);
        CStreamRecord rec;
        while (scanner.Next(rec)) {
            // The escaped form is measured, since that is what gets printed; the raw name can be
            // shorter.
            nNameWidth =
                std::max(nNameWidth, ShownWidth(CTextForm::Escaped(rec.m_strName.GetString(),
                                                                   rec.m_strName.GetLength())));
            nVersionWidth = std::max(nVersionWidth, std::to_string(rec.m_nVersion).size());
            nSizeWidth = std::max(nSizeWidth, Digits(rec.m_nSize));
            ++nCount;
            nBytes += rec.m_nSize;
        }
    }
    // Keeps one very long name from pushing every row's numbers far to the right.
    nNameWidth = std::min(nNameWidth, kMaxNameColumn);

    CFile file(strFile.c_str(), CFile::modeRead);
    CRecordScanner scanner(file, strFile);
    CStreamRecord rec;
    std::string strLine;
    if (bJson) {
        m_out << "{\"file\": " << CTextForm::Json(strFile.data(), strFile.size())
              << ", \"streams\": [";
        bool bFirst = true;
        while (scanner.Next(rec)) {
            const CString& str = rec.m_strName;
            // The separator goes before each entry, so no comma trails the last one. name_hex
            // gives the exact bytes of the name, whatever they are.
            m_out << (bFirst ? "\n" : ",\n")
                  << "  {\"name\": " << CTextForm::Json(str.GetString(), str.GetLength())
                  << ", \"name_hex\": \""
                  << CTextForm::Hex(reinterpret_cast<const uint8_t*>(str.GetString()),
                                    str.GetLength())
                  << "\", \"version\": " << rec.m_nVersion << ", \"size\": " << rec.m_nSize
                  << ", \"offset\": " << rec.m_nOffset << "}";
            bFirst = false;
        }
        // With no records the bracket closes on the same line, as "streams": [].
        m_out << (bFirst ? "" : "\n") << "], \"count\": " << nCount << ", \"bytes\": " << nBytes
              << "}\n";
    } else {
        while (scanner.Next(rec)) {
            std::string strName =
                CTextForm::Escaped(rec.m_strName.GetString(), rec.m_strName.GetLength());
            size_t nShown = ShownWidth(strName);
            std::string strVersion = std::to_string(rec.m_nVersion);
            std::string strSize = std::to_string(rec.m_nSize);
            strLine = strName;
            // A name wider than the column is not cut: at 50 characters against a column of 40 it
            // gets no padding, and the numbers of that row alone shift right.
            if (nShown < nNameWidth) strLine.append(nNameWidth - nShown, ' ');
            // Right-aligns the number after a gap of two. With a widest version of 3 characters,
            // version 7 gets 2 + 3 - 1 = 4 spaces. The unsigned subtraction cannot wrap, because
            // the first pass measured these same records.
            strLine.append(2 + nVersionWidth - strVersion.size(), ' ');
            strLine += strVersion;
            strLine.append(2 + nSizeWidth - strSize.size(), ' ');
            strLine += strSize;
            m_out << strLine << '\n';
        }
        m_out << "total: " << Plural(nCount, "stream", "streams") << ", "
              << Plural(nBytes, "byte", "bytes") << '\n';
    }
    // The rows above are written unchecked; the stream remembers a failure, so one test here
    // covers them.
    if (!m_out)
        throw CToolError(std::string("cannot write to the output: ") + std::strerror(errno));
    return 0;
}

// The search passes over the whole file before any byte goes out, so a missing name or a corrupt
// record never leaves partial output.
int CCommands::Cat(const std::string& strFile, const std::string& strName) {
    uint32_t nIndex = 0;
    if (!FindLastRecord(strFile, strName, &nIndex)) {
        throw CToolError(strFile + ": no stream " + CTextForm::Quoted(strName));
    }
    // The bytes go out in pieces, so a stream of any size takes one piece of memory.
    CFile file(strFile.c_str(), CFile::modeRead);
    CRecordScanner scanner(file, strFile);
    MoveTo(scanner, nIndex);
    std::vector<uint8_t> piece(kPiece);
    for (;;) {
        uint32_t n = scanner.ReadData(piece.data(), kPiece);
        if (n == 0) break;
        // Checked at every piece, so a failed output ends the command instead of reading the rest
        // of a large stream.
        WriteOut(piece.data(), n);
    }
    return 0;
}

// No names means every record. Records come in file order, whatever the order of the names, and a
// name given twice counts once. Unlike Cat, this shows every record of a wanted name, not just the
// last.
int CCommands::Dump(const std::string& strFile, const std::vector<std::string>& names) {
    std::set<std::string> wanted(names.begin(), names.end());
    {
        // Starts as all wanted names and loses each one that is met; what remains is missing, and
        // the first in byte order is reported. The loop runs to the end of the file even once the
        // set is empty, so the whole file is checked before printing.
        std::set<std::string> missing = wanted;
        CFile file(strFile.c_str(), CFile::modeRead);
        CRecordScanner scanner(file, strFile);
        CStreamRecord rec;
        while (scanner.Next(rec)) missing.erase(NameOf(rec.m_strName));
        if (!missing.empty())
            throw CToolError(strFile + ": no stream " + CTextForm::Quoted(*missing.begin()));
    }
    CFile file(strFile.c_str(), CFile::modeRead);
    CRecordScanner scanner(file, strFile);
    CStreamRecord rec;
    std::vector<uint8_t> piece(kPiece);
    bool bFirst = true;
    while (scanner.Next(rec)) {
        // The data of a skipped record is left unread; the next call of Next goes on to the
        // following record.
        if (!wanted.empty() && wanted.count(NameOf(rec.m_strName)) == 0) continue;
        if (!bFirst) m_out << '\n';
        bFirst = false;
        // Records are numbered from 1 for the reader, while m_nIndex counts from 0.
        m_out << CTextForm::Quoted(rec.m_strName) << ": version " << rec.m_nVersion << ", "
              << Plural(rec.m_nSize, "byte", "bytes") << " (record " << rec.m_nIndex + 1
              << " at byte " << rec.m_nOffset << ")\n";
        // Each record gets its own dump, fed piece by piece. Finish must come after the last piece
        // and before the next record's header is written.
        CHexDump dump(m_out);
        for (;;) {
            uint32_t n = scanner.ReadData(piece.data(), kPiece);
            if (n == 0) break;
            dump.Write(piece.data(), n);
        }
        dump.Finish();
    }
    if (!m_out)
        throw CToolError(std::string("cannot write to the output: ") + std::strerror(errno));
    return 0;
}

// The source is read first, so an unreadable or oversized one fails before the module is loaded or
// the store opened.
int CCommands::Put(const std::string& strFile, const std::string& strName,
                   const std::string& strSource) {
    std::vector<uint8_t> bytes = ReadSource(strFile, strSource);
    std::unique_ptr<CStoreFile> pStore = OpenStore(strFile);
    pStore->Load();
    // PutStream takes the version explicitly, so an existing stream's version is fetched and
    // passed back unchanged; a new stream starts at 1. GetStreamVersion speaks of the selected
    // stream and must follow SelectStream.
    int32_t nVersion = pStore->GetStore().SelectStream(strName.c_str()) == 1
                           ? pStore->GetStore().GetStreamVersion()
                           : 1;
    pStore->PutStream(strName, nVersion, bytes.data(), static_cast<uint32_t>(bytes.size()));
    pStore->Save();
    return 0;
}

// All values are encoded before the store is opened, so a mistyped one costs no load. Without nAt
// the values become the whole stream; with it they overwrite or extend an existing one.
int CCommands::Write(const std::string& strFile, const std::string& strName,
                     const std::vector<std::string>& values, std::optional<uint64_t> nAt) {
    std::vector<uint8_t> encoded;
    for (const std::string& strValue : values) {
        try {
            // Each call adds to the same buffer, so the values lie back to back in the order
            // given.
            CTypedValue::Parse(strValue).Encode(encoded);
        } catch (const CToolError& e) {
            throw CToolError(strFile + ": " + e.what());
        }
    }
    std::unique_ptr<CStoreFile> pStore = OpenStore(strFile);
    pStore->Load();
    OVSorvel& store = pStore->GetStore();
    bool bExists = store.SelectStream(strName.c_str()) == 1;
    int32_t nVersion = bExists ? store.GetStreamVersion() : 1;
    std::vector<uint8_t> bytes;
    if (nAt) {
        // An offset makes sense only in a stream that exists, since the bytes around the new
        // values are kept from it.
        if (!pStore->ReadStream(strName, bytes)) {
            throw CToolError(strFile + ": no stream " + CTextForm::Quoted(strName) +
                             " to write into at byte " + std::to_string(*nAt));
        }
        // An offset equal to the size is allowed and appends. Anything larger would leave a gap of
        // bytes nobody gave. The test also bounds *nAt, so the sum below cannot wrap.
        if (*nAt > bytes.size()) {
            throw CToolError(strFile + ": stream " + CTextForm::Quoted(strName) + " ends at byte " +
                             std::to_string(bytes.size()) + "; --at " + std::to_string(*nAt) +
                             " is beyond its end");
        }
        uint64_t nEnd = *nAt + encoded.size();
        if (nEnd > kMaxStreamBytes) {
            throw CToolError(strFile + ": the values would end at byte " + std::to_string(nEnd) +
                             ", beyond the largest stream (" + std::to_string(kMaxStreamBytes) +
                             " bytes)");
        }
        // Grows the stream but never shortens it. Writing 4 bytes at 8 into a 10-byte stream gives
        // nEnd 12, so it grows to 12 and bytes 8 to 11 are replaced; writing them at 2 ends at 6
        // and the size stays 10.
        if (nEnd > bytes.size()) bytes.resize(static_cast<size_t>(nEnd));
        std::copy(encoded.begin(), encoded.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(*nAt));
    } else {
        if (encoded.size() > kMaxStreamBytes) {
            throw CToolError(strFile + ": the values take more bytes than a stream can hold");
        }
        bytes = std::move(encoded);
    }
    pStore->PutStream(strName, nVersion, bytes.data(), static_cast<uint32_t>(bytes.size()));
    pStore->Save();
    return 0;
}

// The types are parsed before the file is opened, so a bad type is reported without reading
// anything.
int CCommands::Read(const std::string& strFile, const std::string& strName,
                    const std::vector<std::string>& types, std::optional<uint64_t> nAt) {
    std::vector<CTypedValue> parsed;
    for (const std::string& strType : types) {
        try {
            parsed.push_back(CTypedValue::ParseType(strType));
        } catch (const CToolError& e) {
            throw CToolError(strFile + ": " + e.what());
        }
    }
    std::vector<uint8_t> bytes;
    if (!ScanStream(strFile, strName, bytes))
        throw CToolError(strFile + ": no stream " + CTextForm::Quoted(strName));
    uint64_t nStart = nAt.value_or(0);
    // Starting exactly at the end passes here; whether a value can still be read there is left to
    // Decode.
    if (nStart > bytes.size()) {
        throw CToolError(strFile + ": stream " + CTextForm::Quoted(strName) + " ends at byte " +
                         std::to_string(bytes.size()) + "; --at " + std::to_string(nStart) +
                         " is beyond its end");
    }
    // Every value is decoded before any is printed, so a fault prints nothing else.
    size_t nOffset = static_cast<size_t>(nStart);
    std::string strOutput;
    for (const CTypedValue& value : parsed) {
        try {
            // Decode receives the address of nOffset and moves it past the value it read, so each
            // type continues where the previous one ended.
            strOutput += value.Decode(bytes.data(), bytes.size(), &nOffset);
        } catch (const CToolError& e) {
            throw CToolError(strFile + ": stream " + CTextForm::Quoted(strName) + ": " + e.what());
        }
        strOutput += '\n';
    }
    WriteOut(strOutput.data(), strOutput.size());
    return 0;
}

// All names are checked before the first is removed, which is what makes "nothing was removed"
// true when one of them is missing. Merging the two loops would break that.
int CCommands::Remove(const std::string& strFile, const std::vector<std::string>& names) {
    std::unique_ptr<CStoreFile> pStore = OpenStore(strFile);
    pStore->Load();
    OVSorvel& store = pStore->GetStore();
    for (const std::string& strName : names) {
        if (store.SelectStream(strName.c_str()) != 1) {
            throw CToolError(strFile + ": no stream " + CTextForm::Quoted(strName) +
                             "; nothing was removed");
        }
    }
    for (const std::string& strName : names) store.RemoveStream(strName.c_str());
    pStore->Save();
    return 0;
}

int CCommands::Version(const std::string& strFile, const std::string& strName,
                       std::optional<int64_t> nNew) {
    // The number arrives in 64 bits so that one out of range is refused here. Cast unchecked,
    // 4294967297 would silently become version 1.
    if (nNew && (*nNew < INT32_MIN || *nNew > INT32_MAX)) {
        throw CToolError(strFile + ": version " + std::to_string(*nNew) +
                         " does not fit in a version (-2147483648 to 2147483647)");
    }
    std::unique_ptr<CStoreFile> pStore = OpenStore(strFile);
    pStore->Load();
    OVSorvel& store = pStore->GetStore();
    if (store.SelectStream(strName.c_str()) != 1) {
        throw CToolError(strFile + ": no stream " + CTextForm::Quoted(strName));
    }
    int32_t nOld = store.GetStreamVersion();
    // Asking for the version returns before Save, so the file is not rewritten.
    if (!nNew) {
        m_out << nOld << '\n';
        return 0;
    }
    int32_t nVersion = static_cast<int32_t>(*nNew);
    // Acts on the stream selected above. An answer of -1 means the new version was refused, and
    // throwing here skips Save; nOld was fetched beforehand for the message.
    if (store.SetStreamVersion(nVersion) == -1) {
        throw CToolError(strFile + ": stream " + CTextForm::Quoted(strName) + " has version " +
                         std::to_string(nOld) + "; " + std::to_string(nVersion) +
                         " is lower, and a version can only rise");
    }
    pStore->Save();
    return 0;
}

// The two flags give four cases, and the order of the tests matters: the second and third branches
// look at one flag only because the first has already taken the case where both are set.
void CCommands::Report(const std::string& strSender,
                       const std::vector<CTransferOutcome>& outcomes) {
    for (const CTransferOutcome& outcome : outcomes) {
        std::string strName = CTextForm::Quoted(outcome.m_strName);
        std::string strFrom = "source version " + std::to_string(outcome.m_nSenderVersion);
        std::string strTo = "destination version " + std::to_string(outcome.m_nReceiverVersion);
        m_out << strSender << ": ";
        if (outcome.m_bCarried && outcome.m_bNew) {
            m_out << "carried over " << strName << ": new in the destination, " << strFrom << '\n';
        } else if (outcome.m_bCarried) {
            m_out << "carried over " << strName << ": " << strFrom << ", " << strTo << '\n';
        } else if (outcome.m_bNew) {
            // For example, a source stream at version 0 meets a destination that lacks it: the
            // stream is created there at version 1, which is higher, so the name now exists but no
            // data came over.
            m_out << "kept " << strName << ": new in the destination at version 1, higher than "
                  << strFrom << ", so it stays empty\n";
        } else {
            m_out << "kept " << strName << ": " << strTo << " is higher than " << strFrom << '\n';
        }
    }
}

// The sources go into one destination in the order given, so each meets the versions left by those
// before it: after one source brought version 3 of a stream, version 2 from the next is kept out.
// The single Save at the end means that a source that fails to load leaves the destination file
// unchanged, though the lines for earlier sources are already printed.
int CCommands::Merge(const std::string& strDest, const std::vector<std::string>& sources) {
    std::unique_ptr<CStoreFile> pDest = OpenStore(strDest);
    pDest->Load();
    for (const std::string& strSource : sources) {
        std::unique_ptr<CStoreFile> pSource = OpenStore(strSource);
        pSource->Load();
        Report(strSource, pDest->MergeFrom(*pSource));
    }
    pDest->Save();
    return 0;
}

int CCommands::Copy(const std::string& strSource, const std::string& strDest) {
    std::unique_ptr<CStoreFile> pSource = OpenStore(strSource);
    pSource->Load();
    std::unique_ptr<CStoreFile> pDest = OpenStore(strDest);
    // An existing destination is loaded so that its own streams take part in the transfer and
    // survive the Save. If there is none, the store starts empty and Save creates the file.
    if (Exists(strDest)) pDest->Load();
    // Here the source is the object called and the destination the argument, the reverse of
    // MergeFrom. Only the destination is saved.
    Report(strSource, pSource->CopyTo(*pDest));
    pDest->Save();
    return 0;
}

// The file is opened outside the try block, so a failure to open it is raised to the caller and
// not printed as a finding about the content. Checking ends at the first fault.
int CCommands::Check(const std::string& strFile) {
    CFile file(strFile.c_str(), CFile::modeRead);
    uint64_t nCount = 0, nBytes = 0, nLength = 0;
    try {
        CRecordScanner scanner(file, strFile);
        CStreamRecord rec;
        std::map<std::string, uint32_t> firstIndex;
        while (scanner.Next(rec)) {
            std::string strRecord = "record " + std::to_string(rec.m_nIndex + 1) + " (" +
                                    CTextForm::Quoted(rec.m_strName) + ")";
            uint64_t nCanonical = CStreamRecord::CanonicalNameFieldSize(rec.m_strName.GetLength());
            // The field holds a length followed by the characters, so subtracting the character
            // count leaves the bytes of the length. With 5 characters, a canonical field of 6 and
            // an actual one of 8, the message says a 1-byte length, not 3.
            if (rec.m_nNameFieldSize != nCanonical) {
                throw CToolError(
                    strFile + ": " + strRecord + ": bad string form of the name at byte " +
                    std::to_string(rec.m_nOffset) + ": " +
                    std::to_string(rec.m_strName.GetLength()) + " characters take a " +
                    std::to_string(nCanonical - rec.m_strName.GetLength()) + "-byte length, not " +
                    std::to_string(rec.m_nNameFieldSize - rec.m_strName.GetLength()));
            }
            // emplace leaves an existing entry alone, so on a duplicate inserted.first still
            // points to the earlier record. If records 1 and 3 share a name, the map holds index 0
            // and the message names record 3, then record 1.
            auto inserted = firstIndex.emplace(NameOf(rec.m_strName), rec.m_nIndex);
            if (!inserted.second) {
                throw CToolError(strFile + ": " + strRecord + " at byte " +
                                 std::to_string(rec.m_nOffset) +
                                 ": duplicate name, also held by record " +
                                 std::to_string(inserted.first->second + 1) +
                                 "; loading keeps only the later one");
            }
            ++nCount;
            nBytes += rec.m_nSize;
        }
        // Taken after Next has found no more records, so it covers headers as well as data, while
        // nBytes counts stream data alone.
        nLength = scanner.GetPosition();
    } catch (const CToolError& e) {
        // The fault is this command's result, so it goes to the normal output with exit code 1 and
        // is not raised further.
        m_out << e.what() << '\n';
        return 1;
    }
    m_out << strFile << ": ok: " << Plural(nCount, "stream", "streams") << ", "
          << Plural(nBytes, "byte", "bytes") << " of stream data, "
          << Plural(nLength, "byte", "bytes") << " in all\n";
    return 0;
}
