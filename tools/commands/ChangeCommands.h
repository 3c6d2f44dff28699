// CChangeCommands: the commands of the sorvel program that make or change store files:
// new, put, write, rm, version, merge and copy.
//
// They load the module on first use and work on stores of it (CStoreFile). Each takes
// the locks of its files first (CFileLock): exclusive on the file it changes, from
// before it reads the first byte until the new file is in place, and shared on the
// files it only reads, all at once or none, waiting up to the limit (SetWait()). Then
// it refuses a file it may not replace: one the user could not open for writing (as
// access(W_OK) says, so root may replace its own read-only file), and one with more
// than one name (hard links), whose other names a replacement would leave with the old
// content, unless told to split them (SetSplitLinks()), and a file whose folder is
// missing or not writable, where no save can make its temporary file (in the save's own
// words, before the work). Under the lock it removes what killed saves of the file left
// behind (CSaveDebris), loads the file whole through the descriptor it locked, changes
// the store, and saves it with CStoreFile::Save, which replaces the file only once the
// new one is complete on disk.
//
// A file in which more than one record names one stream is refused before anything
// changes, with one line that names the records and the one that loading would keep,
// unless told to keep what loading keeps (SetKeepLater()). version without a new version
// only prints, takes a shared lock and takes such a file as loading does. merge and copy
// with a dry run make every check of the real command and stop short of writing: the
// destination's place is found as a change finds it (CStorePath), and the file, its
// names and rights and its folder are refused in the same line; but the locks are
// shared ones, so a dry run waits for a writer as the real command does and goes ahead
// beside readers, which leave the file as it is. It prints the same lines, and saves and
// removes nothing.
//
// put reads a pipe before it takes the lock, so that a slow producer keeps no one else
// waiting, and the bytes of a regular file straight into the stream; merge and copy
// carry their sources' streams a run at a time (CStoreFile::TransferFrom) and print
// each stream's line as it is carried, so that the lines of a file of many names need
// no memory. Every line has reached the output before the file is replaced: an output
// that cannot be written stops the command with the file as it was. When the save
// itself fails, its line says that the lines printed did not take effect. Memory runs
// out as a line that names the file and what was being done.
//
// Each operation writes its output to the given stream and returns the exit code (0),
// or raises CToolError with the one line that says what went wrong.
#ifndef SORVEL_TOOLS_COMMANDS_CHANGECOMMANDS_H
#define SORVEL_TOOLS_COMMANDS_CHANGECOMMANDS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/ModuleLoader.h"
#include "sorvel/FileLock.h"
#include "sorvel/StorePath.h"
#include "tools/files/StoreFile.h"
#include "tools/files/TransferOutcome.h"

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

    // How long a command waits for the locks of its files (--wait).
    void SetWait(uint32_t nSeconds) noexcept { m_nWaitSeconds = nSeconds; }
    // Files of duplicate records are changed as loading has them (--keep-later).
    void SetKeepLater(bool bKeepLater) noexcept { m_bKeepLater = bKeepLater; }
    // A file of several names is replaced under the one given (--split-links).
    void SetSplitLinks(bool bSplitLinks) noexcept { m_bSplitLinks = bSplitLinks; }

    int New(const std::string& strFile, bool bForce);
    int Put(const std::string& strFile, const std::string& strName, const std::string& strSource);
    int Write(const std::string& strFile, const std::string& strName,
              const std::vector<std::string>& values, std::optional<uint64_t> nAt);
    int Remove(const std::string& strFile, const std::vector<std::string>& names);
    int Version(const std::string& strFile, const std::string& strName,
                std::optional<int64_t> nNew);
    // With bDryRun, merge and copy do all but save: the files are read under shared
    // locks, the transfer is made in memory and reported in the same lines, and no file
    // is made or changed (no temporary file either).
    int Merge(const std::string& strDest, const std::vector<std::string>& sources,
              bool bDryRun = false);
    int Copy(const std::string& strSource, const std::string& strDest, bool bDryRun = false);

    // Refuses a locked file that may not be replaced (not writable; more than one name,
    // unless bSplitLinks; a folder that is missing or not writable), and removes the
    // debris of saves of it that did not finish. Every command that replaces a file
    // calls it under the file's exclusive lock.
    static void PrepareToChange(CFileLock& lock, bool bSplitLinks);

private:
    // The module, loaded on first use.
    const CModuleLoader& Module();
    // A store file bound to the module, progress bars set; nothing read yet.
    std::unique_ptr<CStoreFile> OpenStore(const std::string& strFile);
    // What loading does with duplicate records for a change.
    CStoreFile::EDuplicates Duplicates() const noexcept;
    // The store of the locked file, loaded for a change.
    std::unique_ptr<CStoreFile> LoadToChange(const CFileLock& lock);
    // Waits for lock, an exclusive one, refuses a file that may not be replaced, and
    // loads its store for a change.
    std::unique_ptr<CStoreFile> LockToChange(CFileLock& lock);
    // Runs fnCommand; memory that runs out becomes the line "FILE: out of memory while
    // ...", with what m_strDoing says was being done.
    int Guarded(const std::string& strFile, const std::function<int()>& fnCommand);
    // Refuses, in the words of a failed save, a file (bExists) or a new one at place whose
    // folder is missing or may not be written and passed through by this user.
    static void CheckFolder(const CStorePath& place, const std::string& strFile, bool bExists);
    // A dry run's locks: shared ones on sources and on strDest, found and refused as a
    // change would find and refuse it. bMayBeMissing: a missing strDest is one the real
    // command makes, and gets no lock (the result is null); else it is an error.
    std::unique_ptr<CFileLock> LockForDryRun(const std::string& strDest,
                                             const std::vector<CFileLock*>& sources,
                                             bool bMayBeMissing);
    // Carries the streams of the locked source into store, printing a line for each.
    void Transfer(CStoreFile& store, const CFileLock& source, CStoreFile::ETransfer eTransfer);
    void Report(const std::string& strSender, const CTransferOutcome& outcome);
    // Raises, naming strFile, when what was printed could not all be written; with
    // bFlush, once all of it has been handed on.
    void CheckOutput(const std::string& strFile, bool bFlush);
    // Saves the store a transfer changed, once its lines have reached the output; a
    // failure of the save says that they did not take effect.
    void SaveTransfer(CStoreFile& store);

    std::ostream& m_out;                                       // the command's output
    std::string m_strModuleOption;                             // --module, or ""
    std::ostream* m_pProgress;                                 // progress bars, or null; not owned
    int m_hInput;                                              // the descriptor put reads "-" from
    std::unique_ptr<CModuleLoader> m_pLoader;                  // the module, once loaded
    uint32_t m_nWaitSeconds = CFileLock::kDefaultWaitSeconds;  // --wait
    bool m_bKeepLater = false;                                 // --keep-later
    bool m_bSplitLinks = false;                                // --split-links
    std::string m_strDoing;    // what the command is doing, for a line about memory
    bool m_bReported = false;  // a transfer printed a line of what it carried
};

#endif  // SORVEL_TOOLS_COMMANDS_CHANGECOMMANDS_H
