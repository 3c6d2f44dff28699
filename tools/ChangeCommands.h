// CChangeCommands: the commands of the sorvel program that make or change store files:
// new, put, write, rm, version, merge and copy.
//
// They load the module on first use and work on stores of it (CStoreFile): each loads
// its files whole, changes the store, and saves it with CStoreFile::Save, which replaces
// the file only once the new one is complete on disk. A file in which more than one
// record names one stream is refused before anything changes, with one line that names
// the records and the one that loading would keep: a change would silently drop the
// others. (version without a new version only prints, and takes such a file as loading
// does.)
//
// Each operation writes its output to the given stream and returns the exit code (0),
// or raises CToolError with the one line that says what went wrong.
#ifndef SORVEL_TOOLS_CHANGECOMMANDS_H
#define SORVEL_TOOLS_CHANGECOMMANDS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/ModuleLoader.h"
#include "tools/StoreFile.h"
#include "tools/TransferOutcome.h"

class CChangeCommands {
public:
    // strModuleOption is --module's value ("" when not given). pProgress receives
    // progress bars (standard error when it is a terminal), or null. hInput is where
    // put reads "-" from.
    // REQUIRES: out and *pProgress outlive the commands.
    CChangeCommands(std::ostream& out, std::string strModuleOption, std::ostream* pProgress,
                    int hInput = 0);
    ~CChangeCommands();
    CChangeCommands(const CChangeCommands&) = delete;
    CChangeCommands& operator=(const CChangeCommands&) = delete;

    int New(const std::string& strFile, bool bForce);
    int Put(const std::string& strFile, const std::string& strName, const std::string& strSource);
    int Write(const std::string& strFile, const std::string& strName,
              const std::vector<std::string>& values, std::optional<uint64_t> nAt);
    int Remove(const std::string& strFile, const std::vector<std::string>& names);
    int Version(const std::string& strFile, const std::string& strName,
                std::optional<int64_t> nNew);
    // With bDryRun, merge and copy do all but save: the files are read, the transfer is
    // made in memory and reported in the same lines, and no file is made or changed.
    int Merge(const std::string& strDest, const std::vector<std::string>& sources,
              bool bDryRun = false);
    int Copy(const std::string& strSource, const std::string& strDest, bool bDryRun = false);

private:
    // The module, loaded on first use.
    const CModuleLoader& Module();
    // A store file bound to the module, progress bars set; nothing read yet.
    std::unique_ptr<CStoreFile> OpenStore(const std::string& strFile);
    // The store file loaded, to take part in a change: refused when records of the file
    // name one stream.
    std::unique_ptr<CStoreFile> LoadToChange(const std::string& strFile);
    // The bytes of PATH, or of the input for "-".
    std::vector<uint8_t> ReadSource(const std::string& strFile, const std::string& strSource);
    // The lines that say what a transfer from strSender did with each stream.
    static std::string Report(const std::string& strSender,
                              const std::vector<CTransferOutcome>& outcomes);

    std::ostream& m_out;                       // the command's output
    std::string m_strModuleOption;             // --module, or ""
    std::ostream* m_pProgress;                 // progress bars, or null; not owned
    int m_hInput;                              // the descriptor put reads "-" from
    std::unique_ptr<CModuleLoader> m_pLoader;  // the module, once loaded
};

#endif  // SORVEL_TOOLS_CHANGECOMMANDS_H
