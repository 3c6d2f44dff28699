// CReadCommands: the commands of the sorvel program that only read a store file: ls,
// cat, dump, read and check.
//
// They need no module: each takes a shared lock on its file (CFileLock), so that no
// command of the program changes it meanwhile, and reads it with one CStoreFileReader,
// through the one open file it locked, from the first byte it checks to the last it
// uses; they see the records as loading does (CKeptRecords): a record that a later one
// of the same name replaces is no stream, and a name finds the last record that holds
// it. The whole file is checked before any of it is printed, so a corrupt file prints
// nothing but its fault; a command that needs a record's bytes finds the record in a
// first pass and then goes back to the file's first byte for them. Memory: ls, dump and
// check hold a few numbers per record and one header (one name) at a time, never the
// streams' bytes (check of a pipe, which it cannot read twice, holds the names once);
// cat and dump pass bytes on in pieces; read holds the one stream it decodes. Memory
// that runs out is a line naming the file and what was being done.
//
// Each operation writes its output to the given stream and returns the exit code (0
// done; 1 for a fault that check reports as its result), or raises CToolError with the
// one line that says what went wrong.
#ifndef SORVEL_TOOLS_COMMANDS_READCOMMANDS_H
#define SORVEL_TOOLS_COMMANDS_READCOMMANDS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sorvel/FileLock.h"
#include "sorvel/RecordHeader.h"
#include "tools/analysis/StoreFileReader.h"

class CReadCommands {
public:
    // REQUIRES: out outlives the commands.
    explicit CReadCommands(std::ostream& out) noexcept : m_out(out) {}
    CReadCommands(const CReadCommands&) = delete;
    CReadCommands& operator=(const CReadCommands&) = delete;

    // How long a command waits for a command that changes its file (--wait).
    void SetWait(uint32_t nSeconds) noexcept { m_nWaitSeconds = nSeconds; }

    int List(const std::string& strFile, bool bJson);
    int Cat(const std::string& strFile, const std::string& strName);
    int Dump(const std::string& strFile, const std::vector<std::string>& names);
    int Read(const std::string& strFile, const std::string& strName,
             const std::vector<std::string>& types, std::optional<uint64_t> nAt);
    int Check(const std::string& strFile);

private:
    // Receives a record's bytes, a piece at a time.
    using CPieceSink = std::function<void(const uint8_t* pb, uint32_t nCount)>;

    // Runs fnRead on the file strFile, locked for reading; memory that runs out becomes
    // the line "FILE: out of memory while " and strDoing.
    int Guarded(const std::string& strFile, const char* pszDoing,
                const std::function<int(CFileLock& lock, CStoreFileReader& reader)>& fnRead);
    // Scans the whole file and returns the header of the record that loading keeps for
    // strName; raises "no stream" when there is none.
    static CRecordHeader FindKept(CStoreFileReader& reader, const std::string& strName);
    // Scans the file again up to the record of header and hands its bytes to fnSink in
    // pieces.
    static void ReadRecord(CStoreFileReader& reader, const CRecordHeader& header,
                           const CPieceSink& fnSink);
    void WriteOut(const void* pb, size_t nCount);
    // Raises when the output has failed.
    void CheckOutput() const;

    std::ostream& m_out;                                       // the command's output
    uint32_t m_nWaitSeconds = CFileLock::kDefaultWaitSeconds;  // --wait
};

#endif  // SORVEL_TOOLS_COMMANDS_READCOMMANDS_H
