/*
 * Lists, copies out, dumps, decodes and checks store files. Each operation runs as a callback
 * inside Guarded, which supplies the shared lock and the reader. List, Dump and Check fill a
 * CKeptRecords in a first scan, and the first two consult it in the scans that print; Cat and Read
 * want a single stream and go through FindKept and ReadRecord. Output goes to m_out, and
 * CheckOutput turns its failure into an exception. Faults leave as CToolError, but Check prints
 * the ones its scan finds and returns 1.
 */
#include "tools/commands/ReadCommands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <set>

#include "sorvel/SaveDebris.h"
#include "sorvel/StoreFormat.h"
#include "sorvel/String.h"
#include "tools/analysis/KeptRecords.h"
#include "tools/analysis/NameOrder.h"
#include "tools/text/HexDump.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"
#include "tools/text/TypedValue.h"

namespace {

// Bytes handed on at a time by cat and dump.
constexpr uint32_t kPiece = 64 * 1024;
// ls pads names to the longest, up to this many columns, so that one long name does not
// push every other line as wide.
constexpr size_t kMaxNameColumn = 40;

std::string Plural(uint64_t n, const char* pszOne, const char* pszMany) {
    return std::to_string(n) + " " + (n == 1 ? pszOne : pszMany);
}

// A name as ls shows it: quoted, and whole however long.
std::string ListedName(const CRecordHeader& header) {
    return CTextForm::Quoted(header.m_strName.GetString(), header.m_strName.GetLength(), SIZE_MAX);
}

// Every record of the file, as loading keeps them.
void ScanKept(CStoreFileReader& reader, CKeptRecords& kept) {
    reader.Scan([&kept](const CRecordHeader& header) {
        kept.Add(header);
        return true;
    });
    // Finish comes after the last Add, and callers ask IsKept after that.
    kept.Finish();
}

}  // namespace

// A stream that failed stays failed until it is cleared, so one check covers all the writes before
// it. The reason is taken from errno, which other calls can overwrite, so the check belongs close
// to the write.
void CReadCommands::CheckOutput() const {
    if (!m_out)
        throw CToolError(std::string("cannot write to the output: ") + std::strerror(errno));
}

void CReadCommands::WriteOut(const void* pb, size_t nCount) {
    m_out.write(static_cast<const char*>(pb), static_cast<std::streamsize>(nCount));
    CheckOutput();
}

// Runs fnRead with the file locked and returns its exit code. The lock object lives until fnRead
// is done, so all the scans of one operation happen under the same lock.
int CReadCommands::Guarded(
    const std::string& strFile, const char* pszDoing,
    const std::function<int(CFileLock& lock, CStoreFileReader& reader)>& fnRead) {
    try {
        CFileLock lock(strFile, CFileLock::EMode::shared);
        lock.Acquire(m_nWaitSeconds, kHowToWait);
        // Declared after the lock, the reader is destroyed before it, and so does not outlive the
        // descriptor it was given.
        CStoreFileReader reader(lock.GetDescriptor(), strFile);
        return fnRead(lock, reader);
    } catch (const std::bad_alloc&) {
        // Lack of memory is the one failure reworded here, as in "out of memory while listing it";
        // a CToolError passes through unchanged.
        throw CToolError(CTextForm::Escaped(strFile) + ": out of memory while " + pszDoing);
    }
}

CRecordHeader CReadCommands::FindKept(CStoreFileReader& reader, const std::string& strName) {
    CRecordHeader kept;
    if (!reader.FindKept(strName, kept))
        throw CToolError(CTextForm::Escaped(reader.GetName()) + ": no stream " +
                         CTextForm::Quoted(strName));
    return kept;
}

// Expects a header that FindKept returned for the same reader, and finds the record again by its
// index.
void CReadCommands::ReadRecord(CStoreFileReader& reader, const CRecordHeader& header,
                               const CPieceSink& fnSink) {
    // The buffer is never larger than the record: 10 bytes need a buffer of 10, while 200000 bytes
    // use one of 65536 and at least four reads.
    std::vector<uint8_t> piece(std::min(kPiece, header.m_nSize));
    bool bReached = false;
    reader.Scan([&](const CRecordHeader& current) {
        // The first record whose index is not below the wanted one decides: it either matches in
        // offset and size, or the scan ends with bReached false.
        if (current.m_nIndex < header.m_nIndex) return true;
        // The same open file, read again: only a change in place can make it differ.
        bReached = current.m_nOffset == header.m_nOffset && current.m_nSize == header.m_nSize;
        if (!bReached) return false;
        for (;;) {
            uint32_t n = reader.ReadData(piece.data(), static_cast<uint32_t>(piece.size()));
            if (n == 0) break;
            fnSink(piece.data(), n);
        }
        // The records behind this one are not needed, so the scan ends here.
        return false;
    });
    // This also catches a file that now ends before the wanted record.
    if (!bReached)
        throw CToolError(CTextForm::Escaped(reader.GetName()) +
                         ": the file changed while it was read");
}

int CReadCommands::List(const std::string& strFile, bool bJson) {
    return Guarded(strFile, "listing it", [&](CFileLock&, CStoreFileReader& reader) {
        // The first pass checks the whole file and finds the kept records, the second
        // measures the columns, so that a corrupt file prints nothing but its fault; the
        // third prints. Each holds one header at a time.
        CKeptRecords kept(&reader);
        ScanKept(reader, kept);
        // A number prints with at least one digit, so these two widths start at 1.
        size_t nNameWidth = 0, nVersionWidth = 1, nSizeWidth = 1;
        uint64_t nBytes = 0;
        reader.Scan([&](const CRecordHeader& header) {
            if (!kept.IsKept(header)) return true;
            nNameWidth = std::max(nNameWidth, CTextForm::Width(ListedName(header)));
            nVersionWidth = std::max(nVersionWidth, std::to_string(header.m_nVersion).size());
            nSizeWidth = std::max(nSizeWidth, std::to_string(header.m_nSize).size());
            nBytes += header.m_nSize;
            return true;
        });
        // Capped after the pass, so a longest name of 25 columns gives 25 and one of 90 gives 40.
        nNameWidth = std::min(nNameWidth, kMaxNameColumn);

        if (bJson) {
            m_out << "{\"file\": " << CTextForm::Json(strFile.data(), strFile.size());
            // The text form replaces what is not UTF-8; the bytes let a reader find the file.
            if (!CTextForm::IsUtf8(strFile.data(), strFile.size())) {
                m_out << ", \"file_hex\": \""
                      << CTextForm::Hex(reinterpret_cast<const uint8_t*>(strFile.data()),
                                        strFile.size())
                      << "\"";
            }
            m_out << ", \"streams\": [";
            bool bFirst = true;
            reader.Scan([&](const CRecordHeader& header) {
                if (!kept.IsKept(header)) return true;
                const CString& str = header.m_strName;
                // The separator goes in front of each item, so no comma follows the last one.
                m_out << (bFirst ? "\n" : ",\n")
                      << "  {\"name\": " << CTextForm::Json(str.GetString(), str.GetLength())
                      << ", \"name_hex\": \""
                      << CTextForm::Hex(reinterpret_cast<const uint8_t*>(str.GetString()),
                                        str.GetLength())
                      << "\", \"version\": " << header.m_nVersion
                      << ", \"size\": " << header.m_nSize << ", \"offset\": " << header.m_nOffset
                      << "}";
                bFirst = false;
                CheckOutput();
                return true;
            });
            // With no kept records the list closes at once as []; otherwise the bracket goes on a
            // line of its own.
            m_out << (bFirst ? "" : "\n") << "], \"count\": " << kept.GetCount()
                  << ", \"bytes\": " << nBytes << "}\n";
        } else {
            std::string strLine;
            reader.Scan([&](const CRecordHeader& header) {
                if (!kept.IsKept(header)) return true;
                std::string strName = ListedName(header);
                size_t nShown = CTextForm::Width(strName);
                std::string strVersion = std::to_string(header.m_nVersion);
                std::string strSize = std::to_string(header.m_nSize);
                strLine = strName;
                // A name beyond the cap is printed whole without padding; unguarded, the unsigned
                // difference would wrap to a huge count.
                if (nShown < nNameWidth) strLine.append(nNameWidth - nShown, ' ');
                // Numbers are right-aligned after two spaces: with a size width of 5, the size 120
                // gets 2 + 5 - 3 = 4 spaces in front.
                strLine.append(2 + nVersionWidth - strVersion.size(), ' ');
                strLine += strVersion;
                strLine.append(2 + nSizeWidth - strSize.size(), ' ');
                strLine += strSize;
                m_out << strLine << '\n';
                CheckOutput();
                return true;
            });
            m_out << "total: " << Plural(kept.GetCount(), "stream", "streams") << ", "
                  << Plural(nBytes, "byte", "bytes") << '\n';
        }
        // Covers the closing text of both forms, which is written after the last check inside the
        // scans.
        CheckOutput();
        return 0;
    });
}

// Writes the bytes as they are, with no newline added. An unknown name throws in FindKept, before
// any output.
int CReadCommands::Cat(const std::string& strFile, const std::string& strName) {
    return Guarded(strFile, "reading it", [&](CFileLock&, CStoreFileReader& reader) {
        CRecordHeader header = FindKept(reader, strName);
        ReadRecord(reader, header, [this](const uint8_t* pb, uint32_t n) { WriteOut(pb, n); });
        return 0;
    });
}

// With no names, all kept records are dumped. Otherwise the named ones are, in file order rather
// than the order of names, and a name given twice is dumped once.
int CReadCommands::Dump(const std::string& strFile, const std::vector<std::string>& names) {
    return Guarded(strFile, "dumping it", [&](CFileLock&, CStoreFileReader& reader) {
        // Both sets use CNameOrder, so a name is found by the same rule by which it is wanted.
        std::set<CString, CNameOrder> wanted, found;
        for (const std::string& strName : names) wanted.insert(CString(strName.c_str()));
        CKeptRecords kept(&reader);
        reader.Scan([&](const CRecordHeader& header) {
            kept.Add(header);
            // A record that a later one replaces may count here too, since the later one holds the
            // same name and the name is still present.
            if (wanted.count(header.m_strName) != 0) found.insert(header.m_strName);
            return true;
        });
        kept.Finish();
        // All names are looked up before the first dump, so a missing one stops the command with
        // nothing printed. The first missing name in argument order is the one reported.
        for (const std::string& strName : names) {
            if (found.count(CString(strName.c_str())) == 0)
                throw CToolError(CTextForm::Escaped(strFile) + ": no stream " +
                                 CTextForm::Quoted(strName));
        }
        std::vector<uint8_t> piece(kPiece);
        bool bFirst = true;
        reader.Scan([&](const CRecordHeader& header) {
            // An empty wanted set means no filter, hence the test before the lookup.
            if (!kept.IsKept(header) || (!wanted.empty() && wanted.count(header.m_strName) == 0))
                return true;
            // A blank line goes between two dumps but not before the first.
            if (!bFirst) m_out << '\n';
            bFirst = false;
            // Records are counted from 1 for the user: index 0 is shown as record 1.
            m_out << CTextForm::Quoted(header.m_strName) << ": version " << header.m_nVersion
                  << ", " << Plural(header.m_nSize, "byte", "bytes") << " (record "
                  << header.m_nIndex + 1 << " at byte " << header.m_nOffset << ")\n";
            // Each record has its own dump object, so nothing carries over from one stream to the
            // next. Finish must follow the last piece.
            CHexDump dump(m_out);
            for (;;) {
                uint32_t n = reader.ReadData(piece.data(), kPiece);
                if (n == 0) break;
                dump.Write(piece.data(), n);
                CheckOutput();
            }
            dump.Finish();
            CheckOutput();
            return true;
        });
        CheckOutput();
        return 0;
    });
}

int CReadCommands::Read(const std::string& strFile, const std::string& strName,
                        const std::vector<std::string>& types, std::optional<uint64_t> nAt) {
    std::vector<CTypedValue> parsed;
    for (const std::string& strType : types) {
        try {
            // The types are parsed before Guarded is entered, so a bad one fails without waiting
            // for the lock.
            parsed.push_back(CTypedValue::ParseType(strType));
        } catch (const CToolError& e) {
            throw CToolError(CTextForm::Escaped(strFile) + ": " + e.what());
        }
    }
    return Guarded(strFile, "reading it", [&](CFileLock&, CStoreFileReader& reader) {
        CRecordHeader header = FindKept(reader, strName);
        std::vector<uint8_t> bytes;
        bytes.reserve(header.m_nSize);
        ReadRecord(reader, header, [&bytes](const uint8_t* pb, uint32_t n) {
            bytes.insert(bytes.end(), pb, pb + n);
        });
        uint64_t nStart = nAt.value_or(0);
        // The end itself is a valid start: in a stream of 8 bytes, 8 passes and 9 is refused.
        if (nStart > bytes.size()) {
            throw CToolError(CTextForm::Escaped(strFile) + ": stream " +
                             CTextForm::Quoted(strName) + " ends at byte " +
                             std::to_string(bytes.size()) + "; --at " + std::to_string(nStart) +
                             " is beyond its end");
        }
        // Every value is decoded before any is printed, so a fault prints nothing else.
        size_t nOffset = static_cast<size_t>(nStart);
        std::string strOutput;
        for (const CTypedValue& value : parsed) {
            try {
                // Decode gets the address of nOffset, so each value starts where the one before it
                // ended.
                strOutput += value.Decode(bytes.data(), bytes.size(), &nOffset);
            } catch (const CToolError& e) {
                throw CToolError(CTextForm::Escaped(strFile) + ": stream " +
                                 CTextForm::Quoted(strName) + ": " + e.what());
            }
            strOutput += '\n';
        }
        WriteOut(strOutput.data(), strOutput.size());
        return 0;
    });
}

// Returns 0 for a sound file and 1 for one with a fault, which is printed as the result. Duplicate
// names count as a fault here, although loading accepts them.
int CReadCommands::Check(const std::string& strFile) {
    return Guarded(strFile, "checking it", [&](CFileLock& lock, CStoreFileReader& reader) {
        // What killed saves left beside the file is told, but is no fault of the file.
        if (S_ISREG(lock.GetStatus().st_mode)) {
            // These notes come out before the scan, so they appear whatever it finds, and they do
            // not affect the result.
            for (const CSaveDebris::CFound& piece : CSaveDebris::Find(strFile)) {
                m_out << CTextForm::Escaped(strFile)
                      << ": note: " << CTextForm::Quoted(piece.m_strPath)
                      << " is left over from a save that did not finish ("
                      << Plural(piece.m_nBytes, "byte", "bytes")
                      << "); the next command that changes the file removes it\n";
            }
        }
        CKeptRecords kept(&reader);
        uint64_t nBytes = 0;
        try {
            reader.Scan([&](const CRecordHeader& header) {
                // Loading reads any length form; a writer uses only the shortest.
                uint32_t nLength = header.m_strName.GetLength();
                uint64_t nShortest = sorvel::format::NameFieldSize(nLength);
                // The field size counts the length prefix and the characters, so subtracting
                // nLength leaves the prefix. If 5 characters need a field of 6 but take 8, the
                // message speaks of a 1-byte length, not 3.
                if (header.m_nNameFieldSize != nShortest) {
                    throw CToolError(CTextForm::Escaped(strFile) + ": record " +
                                     std::to_string(header.m_nIndex + 1) + " (" +
                                     CTextForm::Quoted(header.m_strName) +
                                     "): bad string form of the name at byte " +
                                     std::to_string(header.m_nOffset) + ": " +
                                     std::to_string(nLength) + " characters take a " +
                                     std::to_string(nShortest - nLength) + "-byte length, not " +
                                     std::to_string(header.m_nNameFieldSize - nLength));
                }
                kept.Add(header);
                // No IsKept test is needed: a duplicate ends the check before the total is
                // printed, so all records counted in it are kept ones.
                nBytes += header.m_nSize;
                return true;
            });
            kept.Finish();
            // Duplicates are judged after the whole scan, so a fault in a later record is reported
            // ahead of them.
            if (!kept.GetDuplicates().empty()) {
                // One duplicate is enough to fail the file, so the first is described and the
                // others are not mentioned.
                const CKeptRecords::CDuplicate& duplicate = kept.GetDuplicates().front();
                // The last record of the group is the one loading keeps: for indexes 1 and 4 the
                // message names record 5.
                std::string strKept = std::to_string(duplicate.m_records.back().m_nIndex + 1);
                throw CToolError(CTextForm::Escaped(strFile) + ": " + kept.Describe(duplicate) +
                                 "; loading keeps only record " + strKept +
                                 " (a command that changes the file refuses it, unless "
                                 "--keep-later lets it keep only record " +
                                 strKept + ")");
            }
        } catch (const CToolError& e) {
            // Faults from the reader, the name check and the duplicate check all arrive here. A
            // failed write is different: CheckOutput throws from inside the handler and so leaves
            // through Guarded.
            m_out << e.what() << '\n';
            CheckOutput();
            return 1;
        }
        // A warning only: the ok line still follows and the result stays 0.
        if (reader.IsCountNegative()) {
            m_out << CTextForm::Escaped(strFile)
                  << ": warning: the stream count at byte 0 is negative, which loading reads as "
                     "no records\n";
        }
        // The position is taken after the complete scan, so it gives the bytes of the whole file
        // as read, headers included.
        m_out << CTextForm::Escaped(strFile)
              << ": ok: " << Plural(kept.GetCount(), "stream", "streams") << ", "
              << Plural(nBytes, "byte", "bytes") << " of stream data, "
              << Plural(reader.GetPosition(), "byte", "bytes") << " in all\n";
        CheckOutput();
        return 0;
    });
}
