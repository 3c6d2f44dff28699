// CStoreModel: a store as its rules describe it, to hold a real store against.
//
// The model keeps what a store is made of in plain containers: the streams by key
// (a name up to its first 0 byte, as the directory compares names), the directory's
// shape as a CModelDirectory, the current stream by key and the modified flag. Each
// operation follows the store's contract step by step: the growth rule and the strict
// room test of writes, reads that stop at the buffer's end (filling fixed-width and raw
// destinations with zeros), the version rule and the order of the calls of the
// transfers, and the merging load with its rules for a load that stops. Nothing is
// taken from the store's code.
//
// With a CModelFaults attached, the places where the rules take memory are counted and
// the armed one fails, as CModelFaults describes; a failure that the rules let through
// is raised as std::bad_alloc. Load raises CArchiveException for an image that fails.
#ifndef SORVEL_TESTS_SUPPORT_MODEL_STOREMODEL_H
#define SORVEL_TESTS_SUPPORT_MODEL_STOREMODEL_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/model/ModelDirectory.h"
#include "tests/support/model/ModelFaults.h"
#include "tests/support/model/StoreImage.h"

class CStoreModel {
public:
    struct Stream {
        std::string m_strName;         // the whole name (a loaded one may hold 0 bytes)
        int32_t m_nVersion = 1;        // version stamp
        std::vector<uint8_t> m_bytes;  // the whole buffer; its size is the capacity
        uint32_t m_nPosition = 0;      // the cursor
    };

    static constexpr uint32_t kInitialCapacity = 64;
    // Names longer than this live in a heap block of their own (CString).
    static constexpr size_t kInlineName = 15;

    // The key a name is found by: its characters before the first 0 byte.
    static std::string KeyOf(const std::string& strName);

    // Counts the places where memory is taken; null for none. Not owned.
    void SetFaults(CModelFaults* pFaults) noexcept { m_pFaults = pFaults; }

    // The slots, for a name without 0 bytes (as a host passes it).
    int32_t SelectStream(const std::string& strKey);
    int32_t CreateStream(const std::string& strKey);
    int32_t RemoveStream(const std::string& strKey);
    int32_t RemoveAllStreams();
    int32_t GetStreamVersion() const;
    int32_t SetStreamVersion(int32_t nVersion);
    // The fixed-width and text writes, as the bytes they put into the stream.
    void WriteValue(const void* pValue, uint32_t nWidth);
    void WriteText(const std::string& strText);
    void WriteString(const std::string& strText);
    int32_t WriteBytes(const void* pb, uint32_t nCount);
    int32_t WriteCounted(const std::string& strText);

    // Reads, for a store with a current stream: n bytes as ReadBytes or a fixed-width
    // read delivers them; the text of ReadText and ReadString; ReadCounted's characters.
    bool HasCurrent() const noexcept { return m_bHasCurrent; }
    std::vector<uint8_t> ReadRaw(uint32_t nCount);
    std::string ReadText();
    std::string ReadCounted();

    // Saves into the bytes of a store image; the flag becomes 0.
    std::vector<uint8_t> Save();
    // Loads image, which was read from bytes: 1, or 0 when a stream or node cannot be
    // had; raises CArchiveException where the image fails and std::bad_alloc for the
    // other allocations that fail.
    int32_t Load(const CStoreImage& image);
    // The same, taking the records' names and bytes over instead of copying them.
    int32_t Load(CStoreImage&& image);

    void CopyTo(CStoreModel& dest);
    void MergeFrom(CStoreModel& source);
    void Assign(CStoreModel& source);

    // The state, for comparisons.
    const std::map<std::string, Stream>& GetStreams() const noexcept { return m_streams; }
    const CModelDirectory& GetDirectory() const noexcept { return m_directory; }
    const std::string& GetCurrentKey() const noexcept { return m_strCurrent; }
    int32_t IsModified() const noexcept { return m_bModified; }
    // The current stream. REQUIRES: HasCurrent().
    const Stream& GetCurrent() const { return m_streams.at(m_strCurrent); }
    // Same streams, directory shape, current stream and flag.
    bool HasSameState(const CStoreModel& other) const;

private:
    bool Fails(CModelFaults::EPlace ePlace) {
        return m_pFaults != nullptr && m_pFaults->Fails(ePlace);
    }
    bool MayFail(CModelFaults::EPlace ePlace) {
        return m_pFaults != nullptr && m_pFaults->MayFail(ePlace);
    }
    Stream& Current() { return m_streams.at(m_strCurrent); }
    void MakeCurrent(const std::string& strKey);
    void ClearCurrent() noexcept;
    // The current stream's write of nCount bytes; dropped when the room cannot be had.
    void PutBytes(const uint8_t* pb, uint32_t nCount);
    // The keys of the streams in the directory's pre-order.
    std::vector<std::string> PreOrderKeys() const;
    // The step of a transfer with the same key current in both stores.
    static void CarryOver(CStoreModel& sender, CStoreModel& receiver);
    // Load's rules; the records' contents are moved out of pRecords when it is not null
    // (the image's own records), else copied.
    int32_t LoadRecords(const CStoreImage& image, std::vector<CStoreImage::Record>* pRecords);

    std::map<std::string, Stream> m_streams;  // by key
    CModelDirectory m_directory;              // the directory's shape
    bool m_bHasCurrent = false;               // a stream is current
    std::string m_strCurrent;                 // its key
    int32_t m_bModified = 0;                  // the modified flag
    CModelFaults* m_pFaults = nullptr;        // not owned
};

#endif  // SORVEL_TESTS_SUPPORT_MODEL_STOREMODEL_H
