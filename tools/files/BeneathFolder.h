// CBeneathFolder: a folder held open by its descriptor, and the files beneath it opened
// through that descriptor alone, never by a joined path resolved again.
//
// The folder itself is opened once, by the path it is named by (a link there is followed:
// its user named it). A path beneath it is taken a part at a time, each part opened from
// the descriptor of the folder before it without following a link and then checked by
// fstat of what was opened, so a folder renamed, exchanged or replaced by a link meanwhile
// can make an open fail but never reach outside. A path that is absolute or holds "..",
// "." or an empty part is refused before anything is opened. The kernel never follows a
// link beneath the folder: OpenFile refuses one, or (ELinks::followInside) reads it and
// walks its text as more parts, again beneath the folder, refusing a link that leads out
// (decided from the text and the folder's real path, looking at nothing outside). Where
// the kernel has openat2, a path without links opens in one call (RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS); the walk decides whenever that fails. Nothing is opened so that it
// blocks or becomes the controlling terminal: O_NONBLOCK | O_NOCTTY, the first cleared
// once fstat shows a regular file.
//
// Faults raise CToolError: one line naming the path relative to the folder and the folder
// as it was named (callers put their own words before it). The object owns the folder's
// descriptor; a CHandle that OpenFile returns is the caller's.
#ifndef SORVEL_TOOLS_FILES_BENEATHFOLDER_H
#define SORVEL_TOOLS_FILES_BENEATHFOLDER_H

#include <sys/stat.h>

#include <deque>
#include <functional>
#include <string>

class CBeneathFolder {
public:
    // An open descriptor (or none), closed with the object; moved, never copied.
    class CHandle {
    public:
        CHandle() noexcept = default;
        explicit CHandle(int hFile) noexcept : m_hFile(hFile) {}
        CHandle(CHandle&& other) noexcept : m_hFile(other.Release()) {}
        CHandle& operator=(CHandle&& other) noexcept;
        CHandle(const CHandle&) = delete;
        CHandle& operator=(const CHandle&) = delete;
        ~CHandle();

        int Get() const noexcept { return m_hFile; }
        bool IsOpen() const noexcept { return m_hFile >= 0; }
        int Release() noexcept;

    private:
        int m_hFile = -1;
    };

    // What OpenFile does with a symbolic link on the way.
    enum class ELinks {
        refuse,        // the path must hold none
        followInside,  // followed by its text while that stays beneath the folder
    };
    // How OpenFile resolves a path: openat2 first where the kernel has it, or the walk
    // alone (so that tests check the walk on any kernel).
    enum class EResolve { kernelFirst, walkOnly };

    // Opens strFolder, following a link there. Throws CToolError: "cannot open the
    // folder 'x': why", or "x: not a folder".
    explicit CBeneathFolder(const std::string& strFolder,
                            EResolve eResolve = EResolve::kernelFirst);

    int GetHandle() const noexcept { return m_hFolder.Get(); }
    // The folder's path with every link resolved when it was opened, for messages.
    const std::string& GetRealPath() const noexcept { return m_strRealPath; }

    // The regular file at strRelative ("/" between its parts), open for reading, with
    // fstat's data of it in st. Throws CToolError, the line naming strRelative: not a
    // path inside, no such file, a link (refused, or leading out: "(to PATH)"), more than
    // 40 links, not a regular file, or the system's words.
    CHandle OpenFile(const std::string& strRelative, ELinks eLinks, struct stat& st) const;

    // Receives an entry's path relative to the folder, fstatat's data of the entry itself
    // (a link is given as a link), and fstat's data of the folder that holds it.
    using CEntrySink =
        std::function<void(const std::string&, const struct stat&, const struct stat& stFolder)>;
    // Every entry beneath the folder that is not a folder, depth first. Folders are entered
    // by descriptor without following a link, one descriptor held per level. Throws
    // CToolError when a folder cannot be read.
    void Walk(const CEntrySink& fnEntry) const;

private:
    CHandle OpenByKernel(const std::string& strRelative) const;
    CHandle OpenByWalk(const std::string& strRelative, ELinks eLinks) const;
    // Goes on from strAt, above the folder, by the text of parts alone: returns when the
    // text comes back to the folder itself, throws when it leads anywhere else.
    void ComeBackIn(std::string strAt, std::deque<std::string>& parts,
                    const std::string& strShown) const;
    void WalkFolder(CHandle folder, const std::string& strRelative,
                    const CEntrySink& fnEntry) const;
    // The real path of strRelative beneath the folder, escaped: how system faults name it.
    std::string RealShown(const std::string& strRelative) const;

    CHandle m_hFolder;
    std::string m_strShown;     // the folder as named, escaped for messages
    std::string m_strRealPath;  // the folder with links resolved, for messages and links
    EResolve m_eResolve;
};

#endif  // SORVEL_TOOLS_FILES_BENEATHFOLDER_H
