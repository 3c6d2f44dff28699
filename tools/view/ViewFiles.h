// CViewFiles: the store files given to the viewer (0 = FILE, 1 = OTHER), each read under
// the shared lock for one request at a time and never held between requests, so that the
// viewer never stops a command from saving and never shows half a save.
//
// A file's generation is a number that changes whenever what its path names is another
// file or was changed: another device or inode, size or modification time, as fstat sees
// the file opened and locked. Each generation's index (CViewIndex) is read once, on the
// first request that needs it, and shared by later requests of the same generation; the
// shapes of its tree likewise. A request holds its CRead (the lock and the index) while it
// reads bytes, and gives the lock back when the object goes.
//
// Thread-safe: requests come from the server's threads at once. A file that cannot be
// locked in time, is gone or is no store file raises CViewError (409) in plain words.
#ifndef SORVEL_TOOLS_VIEW_VIEWFILES_H
#define SORVEL_TOOLS_VIEW_VIEWFILES_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/ModuleLoader.h"
#include "sorvel/FileLock.h"
#include "tools/analysis/PreorderTree.h"
#include "tools/view/ViewIndex.h"

class CViewFiles {
public:
    // One request's look at a file: its shared lock, held while the object lives, the
    // index of the generation locked, and that generation.
    class CRead {
    public:
        size_t m_nFile = 0;
        std::unique_ptr<CFileLock> m_pLock;
        std::shared_ptr<const CViewIndex> m_pIndex;
        uint64_t m_nGeneration = 0;

        int GetDescriptor() const noexcept { return m_pLock->GetDescriptor(); }
        // Copies nCount bytes from byte nOffset of the file into pBuf; raises CViewError
        // (409) when the file ends first.
        void ReadAt(uint64_t nOffset, void* pBuf, size_t nCount) const;
    };
    // A shape of a generation's directory: the tree, each node's record, or why the file
    // has no shape.
    class CShape {
    public:
        CPreorderTree m_tree;
        std::vector<uint32_t> m_records;  // by node: the record of the node's stream
        std::string m_strNoShape;         // "" when the tree is the shape
    };

    // strModuleOption names the module for the shape after loading ("" to find it).
    CViewFiles(std::vector<std::string> paths, uint32_t nWaitSeconds, std::string strModuleOption);
    CViewFiles(const CViewFiles&) = delete;
    CViewFiles& operator=(const CViewFiles&) = delete;

    size_t GetCount() const noexcept { return m_files.size(); }
    const std::string& GetPath(size_t nFile) const { return m_files.at(nFile)->m_strPath; }

    // Locks file nFile shared and gives its index, reading it when the generation is new.
    CRead Read(size_t nFile);
    // Locks every file at once (CFileLock::Acquire), for a comparison.
    std::vector<CRead> ReadAll();
    // Locks file nFile for a moment and gives its generation, reading nothing more.
    uint64_t GetGeneration(size_t nFile);
    // The shape as saved (bLoaded false) or after loading of read's generation.
    std::shared_ptr<const CShape> GetShape(const CRead& read, bool bLoaded);

private:
    class CFileState {
    public:
        explicit CFileState(std::string strPath) : m_strPath(std::move(strPath)) {}
        std::string m_strPath;
        std::mutex m_mutex;  // guards what follows
        dev_t m_nDevice = 0;
        ino_t m_nInode = 0;
        off_t m_nSize = -1;
        int64_t m_nModified = 0;  // nanoseconds
        uint64_t m_nGeneration = 0;
        std::shared_ptr<const CViewIndex> m_pIndex;  // of m_nGeneration, or null
        std::shared_ptr<const CShape> m_pSaved;      // likewise
        std::shared_ptr<const CShape> m_pLoaded;
    };

    // Takes the locks of nFiles, raising CViewError (409) in the host library's words.
    void Lock(const std::vector<CFileLock*>& locks);
    // The generation of what lock holds, a new one when the file is not the one seen last.
    // REQUIRES: state.m_mutex held.
    static uint64_t Observe(CFileState& state, const CFileLock& lock);
    // Fills in read's index.
    void Index(CRead& read);

    std::vector<std::unique_ptr<CFileState>> m_files;
    uint32_t m_nWaitSeconds;
    std::string m_strModuleOption;
    std::mutex m_moduleMutex;                  // guards m_pLoader and its use
    std::unique_ptr<CModuleLoader> m_pLoader;  // loaded for the first shape after loading
};

#endif  // SORVEL_TOOLS_VIEW_VIEWFILES_H
