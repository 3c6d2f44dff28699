// CImportCommand: `sorvel import FILE DIR`, a store file made or updated from a folder of
// files, and saved once.
//
// A folder with a manifest (sorvel-export.json, as export writes it: CExportManifest)
// gives the streams it lists, each with its exact name and version, from its file. A
// folder without one gives every regular file under it (symbolic links and other kinds
// are left out, and not followed), named by its path relative to the folder with "/"
// between the parts, in byte order of the paths. Into a FILE that exists the streams go
// under the version rule, through the same rule as `sorvel merge` (CStoreFile::MergeStore):
// a listed stream is carried over unless FILE's version is higher; a stream of a folder
// without a manifest takes FILE's version when FILE has it (so it is carried over, as put
// keeps a version) and 1 when not. A FILE that does not exist is made holding exactly the
// folder's streams and versions, so that export then import gives the store again (a merge
// into an empty store would leave streams of version 0 or lower new: 64 zero bytes).
//
// Everything is checked before anything changes: every file a manifest names must be there,
// a regular file reached by a path inside DIR (no "..", no absolute path, no symbolic link
// that leads out); two entries must not name one stream; each file must fit a stream. DIR
// is opened once; every file and folder under it is opened from DIR's descriptor a part at
// a time without the kernel following a link (CBeneathFolder), when checked and again when
// read, so that a folder swapped for a link meanwhile makes import refuse, never read a
// file from outside DIR. A
// fault is one line (CToolError) and FILE stays as it was. Memory: the streams' bytes (in
// the folder's store and, for a FILE that exists, in FILE's store too). A progress bar
// counts the bytes read when pProgress is given; loading and saving show their own.
#ifndef SORVEL_TOOLS_IMPORTCOMMAND_H
#define SORVEL_TOOLS_IMPORTCOMMAND_H

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tools/BeneathFolder.h"

class CImportCommand {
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
    CImportCommand(const CImportCommand&) = delete;
    CImportCommand& operator=(const CImportCommand&) = delete;

    int Run(const std::string& strFile, const std::string& strDir);

private:
    // One stream to import.
    class CSource {
    public:
        std::string m_strName;   // the stream's name, exactly
        std::string m_strPath;   // its file, relative to DIR
        std::string m_strWhere;  // how a fault of its file begins, or ""
        // What a link on the way to its file does.
        CBeneathFolder::ELinks m_eLinks = CBeneathFolder::ELinks::refuse;
        std::optional<int32_t> m_nVersion;  // the manifest's version, if it gives one
        uint64_t m_nSize = 0;               // the file's length when it was checked
    };

    // The streams a manifest lists, checked; a link in a file's path is followed while it
    // stays inside DIR.
    static std::vector<CSource> FromManifest(const CBeneathFolder& folder,
                                             const std::string& strManifest);
    // Every regular file under the folder; nLeftOut counts the entries of other kinds, links
    // among them.
    static std::vector<CSource> FromFolder(const CBeneathFolder& folder, const std::string& strDir,
                                           uint64_t& nLeftOut);

    std::ostream& m_out;
    std::string m_strModuleOption;  // --module, or ""
    std::ostream* m_pProgress;      // progress bars, or null; not owned
    bool m_bKeepLater;              // --keep-later
};

#endif  // SORVEL_TOOLS_IMPORTCOMMAND_H
