// CCommands: the work of every command of the sorvel program.
//
// Each operation is one command; it writes its output to the given streams and
// returns the exit code (0 done, 1 a fault that the command reports as its result,
// as check does), or raises CToolError with the one line that says what went wrong.
// The module is loaded only by the commands that need a store: new, put, write, rm,
// version, merge and copy. ls, cat, dump, read and check read the file with the record
// scanner, in constant memory besides what they print.
//
// Every command that changes a file loads it whole, changes the store, and saves it
// with CStoreFile::Save, which replaces the file only once the new one is complete on
// disk.
#ifndef SORVEL_TOOLS_COMMANDS_H
#define SORVEL_TOOLS_COMMANDS_H

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/ModuleLoader.h"
#include "tools/RecordScanner.h"
#include "tools/StoreFile.h"

class CCommands {
public:
    // strModuleOption is --module's value ("" when not given). pProgress receives
    // progress bars (standard error when it is a terminal), or null. hInput is where
    // put reads "-" from.
    // REQUIRES: out and *pProgress outlive the commands.
    CCommands(std::ostream& out, std::string strModuleOption, std::ostream* pProgress,
              int hInput = 0);
    ~CCommands();
    CCommands(const CCommands&) = delete;
    CCommands& operator=(const CCommands&) = delete;

    int New(const std::string& strFile, bool bForce);
    int List(const std::string& strFile, bool bJson);
    int Cat(const std::string& strFile, const std::string& strName);
    int Dump(const std::string& strFile, const std::vector<std::string>& names);
    int Put(const std::string& strFile, const std::string& strName, const std::string& strSource);
    int Write(const std::string& strFile, const std::string& strName,
              const std::vector<std::string>& values, std::optional<uint64_t> nAt);
    int Read(const std::string& strFile, const std::string& strName,
             const std::vector<std::string>& types, std::optional<uint64_t> nAt);
    int Remove(const std::string& strFile, const std::vector<std::string>& names);
    int Version(const std::string& strFile, const std::string& strName,
                std::optional<int64_t> nNew);
    int Merge(const std::string& strDest, const std::vector<std::string>& sources);
    int Copy(const std::string& strSource, const std::string& strDest);
    int Check(const std::string& strFile);

private:
    // The module, loaded on first use.
    const CModuleLoader& Module();
    // A store file bound to the module, progress bars set.
    std::unique_ptr<CStoreFile> OpenStore(const std::string& strFile);
    // The bytes of PATH, or of the input for "-".
    std::vector<uint8_t> ReadSource(const std::string& strFile, const std::string& strSource);
    // Checks the whole file and finds the last record named strName; false when there
    // is none.
    static bool FindLastRecord(const std::string& strFile, const std::string& strName,
                               uint32_t* pnIndex);
    // Moves a fresh scanner to the header of record nIndex.
    static void MoveTo(CRecordScanner& scanner, uint32_t nIndex);
    // The bytes of the last record named strName in the file, which is checked whole;
    // false when there is none.
    bool ScanStream(const std::string& strFile, const std::string& strName,
                    std::vector<uint8_t>& bytes);
    void Report(const std::string& strSender, const std::vector<CTransferOutcome>& outcomes);
    void WriteOut(const void* pb, size_t nCount);

    std::ostream& m_out;                       // the command's output
    std::string m_strModuleOption;             // --module, or ""
    std::ostream* m_pProgress;                 // progress bars, or null; not owned
    int m_hInput;                              // the descriptor put reads "-" from
    std::unique_ptr<CModuleLoader> m_pLoader;  // the module, once loaded
};

#endif  // SORVEL_TOOLS_COMMANDS_H
