// CViewIndex: what the viewer knows of one version of a store file (one generation): its
// streams as loading keeps them, in file order, and the first fault of the file, read once
// through the records' headers and kept until the file changes.
//
// The index holds 40 bytes and the name of each stream, never a stream's bytes: those
// are read by range from the file (pread) when a request asks for them. A file with a
// fault keeps every stream whose record came before the fault; the fault is told with
// the byte offset its words give and the stream whose record holds that byte.
//
// Orders other than the file's (by name, version, size) are worked out on first use and
// kept; the object is otherwise immutable once built, and is shared by the requests that
// read the same generation (thread-safe).
#ifndef SORVEL_TOOLS_VIEW_VIEWINDEX_H
#define SORVEL_TOOLS_VIEW_VIEWINDEX_H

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
    // One stream of the file.
    class CStream {
    public:
        uint64_t m_nOffset;      // the record's first byte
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
    // The stream whose record is nRecord, or null.
    const CStream* FindRecord(uint32_t nRecord) const noexcept;
    // The stream whose name is the nLength bytes at pch, or null.
    const CStream* FindName(const char* pch, size_t nLength) const;
    std::string GetName(const CStream& stream) const {
        return m_strNames.substr(stream.m_nName, stream.m_nNameLength);
    }
    CString GetCName(const CStream& stream) const {
        return CString(m_strNames.data() + stream.m_nName, stream.m_nNameLength);
    }
    const std::vector<CFault>& GetFaults() const noexcept { return m_faults; }
    // The file was read to its end and found sound.
    bool IsWhole() const noexcept { return m_bWhole; }
    uint64_t GetFileSize() const noexcept { return m_nFileSize; }

    // The streams' positions in m_streams in the order eSort (ascending), kept once made;
    // the file's order needs none (position i is stream i).
    const std::vector<uint32_t>& GetOrder(ESort eSort) const;

private:
    // Reserves room for the streams the file's count announces.
    void Reserve(int hFile);
    // Orders names by their bytes, a proper prefix first.
    int CompareNames(const CStream& a, const char* pch, size_t nLength) const;

    std::vector<CStream> m_streams;  // kept streams, in file order
    std::string m_strNames;          // every kept stream's name, one after the other
    std::vector<CFault> m_faults;
    bool m_bWhole = false;
    uint64_t m_nFileSize = 0;
    mutable std::mutex m_mutex;                           // guards m_orders
    mutable std::vector<std::vector<uint32_t>> m_orders;  // by ESort, empty until made
};

#endif  // SORVEL_TOOLS_VIEW_VIEWINDEX_H
