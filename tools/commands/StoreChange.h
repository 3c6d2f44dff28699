// CStoreChange: what the commands that change a store file through the module share:
// opening a store of a file, loading a locked file for a change, carrying the streams of
// other files into it with a line for each, and the save that follows those lines.
//
// A file in which more than one record names one stream is refused before anything
// changes, with one line that names the records and the one that loading would keep,
// unless --keep-later lets it keep what loading keeps. Transfers print each stream's line
// as it is carried, so that the lines of a file of many names need no memory; every line
// has reached the output before the file is replaced, and a save that fails after them
// says that they did not take effect. It tells the context what is being done, for the
// line about memory that runs out.
#ifndef SORVEL_TOOLS_COMMANDS_STORECHANGE_H
#define SORVEL_TOOLS_COMMANDS_STORECHANGE_H

#include <memory>
#include <string>

#include "sorvel/FileLock.h"
#include "tools/commands/CommandContext.h"
#include "tools/files/StoreFile.h"
#include "tools/files/TransferOutcome.h"

class CStoreChange {
public:
    // REQUIRES: context outlives the object.
    explicit CStoreChange(CCommandContext& context) noexcept : m_context(context) {}
    CStoreChange(const CStoreChange&) = delete;
    CStoreChange& operator=(const CStoreChange&) = delete;

    // A store file bound to the module, progress bars set; nothing read yet.
    std::unique_ptr<CStoreFile> Open(const std::string& strFile);
    // The store of the locked file, loaded for a change.
    std::unique_ptr<CStoreFile> Load(const CFileLock& lock);
    // Carries the streams of the locked source into store, printing a line for each.
    void Transfer(CStoreFile& store, const CFileLock& source, CStoreFile::ETransfer eTransfer);
    // Raises, naming store's file, when the lines could not all be written.
    void CheckLines(const CStoreFile& store, bool bFlush);
    // Saves the store, once what was printed has reached the output.
    void Save(CStoreFile& store);

private:
    // What loading does with duplicate records for a change.
    CStoreFile::EDuplicates Duplicates() const noexcept;
    void Report(const std::string& strSender, const CTransferOutcome& outcome);

    CCommandContext& m_context;
    bool m_bReported = false;  // a transfer printed a line of what it carried
};

#endif  // SORVEL_TOOLS_COMMANDS_STORECHANGE_H
