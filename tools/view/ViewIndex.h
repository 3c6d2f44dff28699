// CViewIndex: what the viewer knows of one version of a store file (one generation): its
// streams as loading keeps them, in file order, and the first fault of the file, read once
// through the records' headers and kept until the file changes.
//
// The index holds 32 bytes a stream, never a stream's bytes and at first no names: a name
// is read from the file (pread, from the descriptor of the request that asks, a file of
// this generation) where it lies, just before the stream's version and size. An order by
// name, a filter or a comparison needs every name: they are then read once, in file order,
// and kept with the index. A file with a fault keeps every stream whose record came
// before the fault; the fault is told with the byte offset its words give and the stream
// whose record holds that byte. Memory while the index is read: those 32 bytes and the
// 24 a record of CKeptRecords, as ls takes.
//
// Orders other than the file's (by name, version, size) are worked out on first use and
// kept; the object is otherwise immutable once built, and is shared by the requests that
// read the same generation (thread-safe).
#ifndef SORVEL_TOOLS_VIEW_VIEWINDEX_H
#define SORVEL_TOOLS_VIEW_VIEWINDEX_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sorvel/RecordHeader.h"
#include "sorvel/String.h"

class CViewIndex {
public:
    // One stream of the file, in 32 bytes: the record's first byte is worked out
    // (GetOffset), since every record listed has its name's length in the shortest form
    // (a longer one is a fault).
    class CStream {
    public:
        uint64_t m_nDataOffset;  // the first byte of the stream's data
        uint64_t m_nName;        // where its name begins in the index's names
        uint32_t m_nNameLength;  // bytes of the name
        uint32_t m_nRecord;      // the record's place in the file: the stream's identity
        int32_t m_nVersion;
        uint32_t m_nSize;
    };
    // The first fault of the file, as `sorvel check` words it.
    class CFault {
    public:
        uint64_t m_nOffset = 0;
        std::string m_strMessage;
        std::optional<uint32_t> m_nRecord;  // the record that holds the byte, if listed
    };
    enum class ESort { order, name, version, size };

    // Reads the file open at hFile (the caller's, locked) from its first byte, naming it
    // strName in faults.
    CViewIndex(int hFile, const std::string& strName);
    CViewIndex(const CViewIndex&) = delete;
    CViewIndex& operator=(const CViewIndex&) = delete;

    const std::vector<CStream>& GetStreams() const noexcept { return m_streams; }
    // The offset of the record's first byte: its name's length, the name, version and size
    // come before the data.
    static uint64_t GetOffset(const CStream& stream) noexcept;
    // The stream whose record is nRecord, or null.
    const CStream* FindRecord(uint32_t nRecord) const noexcept;
    // The stream whose name is the nLength bytes at pch, or null; hFile reads the names.
    const CStream* FindName(int hFile, const char* pch, size_t nLength) const;
    // The stream's name, read through hFile when the names are not kept. Raises
    // CViewError (409) when the file cannot be read.
    std::string GetName(int hFile, const CStream& stream) const;
    CString GetCName(int hFile, const CStream& stream) const;
    // Reads every name through hFile, once, so that later ones cost no read.
    void KeepNames(int hFile) const;
    const std::vector<CFault>& GetFaults() const noexcept { return m_faults; }
    // The file was read to its end and found sound.
    bool IsWhole() const noexcept { return m_bWhole; }
    uint64_t GetFileSize() const noexcept { return m_nFileSize; }

    // The streams' positions in m_streams in the order eSort (ascending), kept once made;
    // the file's order needs none (position i is stream i).
    const std::vector<uint32_t>& GetOrder(int hFile, ESort eSort) const;

private:
    // Reserves room for the streams the file's count announces.
    void Reserve(int hFile);
    // Reads every name into m_strNames, once. REQUIRES: m_mutex held.
    void LoadNames(int hFile) const;
    // Orders names by their bytes, a proper prefix first. REQUIRES: the names are loaded.
    int CompareNames(const CStream& a, const char* pch, size_t nLength) const;

    std::vector<CStream> m_streams;  // kept streams, in file order
    mutable std::string m_strNames;  // every stream's name in file order, once loaded
    std::vector<CFault> m_faults;
    bool m_bWhole = false;
    uint64_t m_nFileSize = 0;
    mutable std::atomic<bool> m_bNames{false};            // m_strNames is loaded, and stays so
    mutable std::mutex m_mutex;                           // guards m_strNames' loading and m_orders
    mutable std::vector<std::vector<uint32_t>> m_orders;  // by ESort, empty until made
};

#endif  // SORVEL_TOOLS_VIEW_VIEWINDEX_H
