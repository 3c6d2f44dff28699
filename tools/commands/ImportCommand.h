// CImportCommand: `sorvel import FILE DIR`, a store file made or updated from a folder of
// files, and saved once.
//
// A folder with a manifest (sorvel-export.json, as export writes it: CExportManifest)
// gives the streams it lists, each with its exact name and version, from its file. A
// folder without one gives every regular file under it (symbolic links and other kinds
// are left out, and not followed), named by its path relative to the folder with "/"
// between the parts, in byte order of the paths. FILE itself (any name of it: the same
// device and inode as the file that FILE names) and the temporary files of its saves
// beside it are left out, as tar leaves out its archive, and the report's line says so;
// a manifest that lists FILE is refused. Into a FILE that exists the streams go under the
// version rule, through the same rule as `sorvel merge` (CStoreFile::MergeStore): a listed
// stream is carried over unless FILE's version is higher; a stream of a folder without a
// manifest takes FILE's version when FILE has it (so it is carried over, as put keeps a
// version) and 1 when not. A FILE that does not exist is made holding exactly the
// folder's streams and versions, so that export then import gives the store again (a
// merge into an empty store would leave streams of version 0 or lower new: 64 zero bytes).
//
// Everything is checked before anything changes: every file a manifest names must be there,
// a regular file reached by a path inside DIR (no "..", no absolute path, no symbolic link
// that leads out), of the size the manifest gives; two entries must not name one stream;
// each file must fit a stream. A file's CRC-32C, when the manifest gives one, is checked as
// its bytes are read, before the save, and so is that no file changed its size meanwhile.
// What a manifest leaves out (an older export gave no checksum) is not checked. DIR is
// opened once; every file and folder under it is opened from DIR's descriptor a part at a
// time without the kernel following a link (CBeneathFolder), when checked and again when
// read, so that a folder swapped for a link meanwhile makes import refuse, never read a
// file from outside DIR. A fault is one line (CToolError) and FILE stays as it was. The
// report is written and flushed before the save, so that a report that cannot be written
// leaves FILE as it was too; a save that fails after it says the report did not take
// effect. Memory: the streams' bytes, each read from its file straight into the store,
// once (for a FILE that exists, in the folder's store and in FILE's store too). A progress
// bar counts the bytes read when pProgress is given; loading and saving show their own.
#ifndef SORVEL_TOOLS_COMMANDS_IMPORTCOMMAND_H
#define SORVEL_TOOLS_COMMANDS_IMPORTCOMMAND_H

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "sorvel/FileLock.h"
#include "tools/commands/Command.h"
#include "tools/commands/CommandContext.h"
#include "tools/files/BeneathFolder.h"
#include "tools/files/StoreFile.h"
#include "tools/files/TransferOutcome.h"

class CImportCommand : public OVCommand {
public:
    // strModuleOption is --module's value ("" when not given).
    // REQUIRES: out and *pProgress outlive the command.
    // bKeepLater: a FILE of duplicate records is updated as loading has it (--keep-later);
    // else it is refused, as the other changing commands refuse it.
    CImportCommand(std::ostream& out, std::string strModuleOption, std::ostream* pProgress,
                   bool bKeepLater = false) noexcept
        : m_out(out),
          m_strModuleOption(std::move(strModuleOption)),
          m_pProgress(pProgress),
          m_bKeepLater(bKeepLater) {}
    // --module and --keep-later are read from context when the command runs.
    explicit CImportCommand(CCommandContext& context) noexcept
        : m_out(context.GetOut()), m_pProgress(context.GetProgress()), m_bKeepLater(false) {}
    CImportCommand(const CImportCommand&) = delete;
    CImportCommand& operator=(const CImportCommand&) = delete;

    int Run(const std::string& strFile, const std::string& strDir);

    // As a command of the program: arguments, locks and run (OVCommand).
    void Declare(CLI::App& command) override;
    CLockedFiles GetFiles() const override;
    int Run(CCommandContext& context, CCommandLocks& locks) override;

private:
    // One stream to import.
    class CSource {
    public:
        std::string m_strName;   // the stream's name, exactly
        std::string m_strPath;   // its file, relative to DIR
        std::string m_strWhere;  // the file whose fault a fault of its file is (a manifest), or ""
        std::string m_strWhat;   // what of that file names it: "stream 3 ('a'): ", or ""
        // What a link on the way to its file does.
        CBeneathFolder::ELinks m_eLinks = CBeneathFolder::ELinks::refuse;
        std::optional<int32_t> m_nVersion;  // the manifest's version, if it gives one
        std::optional<uint64_t> m_nListed;  // the manifest's size, if it gives one
        std::optional<uint32_t> m_nCrc32c;  // the manifest's checksum, if it gives one
        uint64_t m_nSize = 0;               // the file's length when it was checked
    };

    // FILE and its folder as the system has them, to tell them among DIR's files.
    class CStoreItself {
    public:
        explicit CStoreItself(const std::string& strFile);
        // st is FILE itself, under any of its names.
        bool Is(const struct stat& st) const noexcept;
        // strName in the folder stFolder is a temporary file of a save of FILE.
        bool IsTemporary(const std::string& strName, const struct stat& stFolder) const;

    private:
        std::string m_strName;    // FILE's name in its folder
        bool m_bFile = false;     // FILE is there
        struct stat m_stFile {};  // FILE, when it is there
        bool m_bFolder = false;   // its folder is there
        struct stat m_stFolder {};
    };
    // What a walk of a folder without a manifest left out.
    class CLeftOut {
    public:
        uint64_t m_nOther = 0;      // entries neither a regular file nor a folder
        uint64_t m_nItself = 0;     // names of FILE itself
        uint64_t m_nTemporary = 0;  // temporary files of its saves
    };

    // Imports DIR into FILE, through the lock of FILE when one is given, else by its name.
    int Import(const std::string& strFile, const std::string& strDir, const CFileLock* pLock);
    // What one import takes from the folder, and whether FILE was there.
    class CImport {
    public:
        std::string m_strFile;
        std::string m_strDir;
        std::vector<CSource> m_sources;  // the streams, checked, in the order they go in
        CLeftOut m_leftOut;              // what a walk left out
        uint64_t m_nTotal;               // the streams' bytes
        bool m_bExists;                  // FILE is there, and is updated
    };

    // The streams of the folder: its manifest's, or every regular file's.
    static std::vector<CSource> Collect(const CBeneathFolder& folder, const std::string& strDir,
                                        const CStoreItself& itself, CLeftOut& leftOut);
    // Reads the streams' files into into (dest itself, or the folder's store that is merged
    // into dest), with the versions they go in with into streams.
    void PutStreams(const CBeneathFolder& folder, const CImport& import, const CStoreItself& itself,
                    CStoreFile& dest, CStoreFile& into,
                    std::vector<std::pair<std::string, int32_t>>& streams) const;
    // The report's lines: what was made or carried over, and why a stream was kept.
    static std::string Report(const CImport& import, const std::vector<CTransferOutcome>& outcomes);
    // The streams a manifest lists, checked; a link in a file's path is followed while it
    // stays inside DIR.
    static std::vector<CSource> FromManifest(const CBeneathFolder& folder,
                                             const std::string& strDir,
                                             const std::string& strManifest,
                                             const CStoreItself& itself);
    // Every regular file under the folder but FILE's own; leftOut counts what was left out.
    static std::vector<CSource> FromFolder(const CBeneathFolder& folder, const std::string& strDir,
                                           const CStoreItself& itself, CLeftOut& leftOut);

    std::ostream& m_out;
    std::string m_strModuleOption;  // --module, or ""
    std::ostream* m_pProgress;      // progress bars, or null; not owned
    bool m_bKeepLater;              // --keep-later
    std::string m_strFile;          // the arguments, as parsed
    std::string m_strDir;
};

#endif  // SORVEL_TOOLS_COMMANDS_IMPORTCOMMAND_H
