// CStoreImage: a store image as its records (doc/store-format.md), read from bytes by the
// image's own rules or written out to bytes.
//
// Read() is the fuzzers' and tests' own reading of the format, written apart from the
// archive, the record reader and the store, so that it can judge them: it says which
// records are whole, and where and why the first bad one fails, as the store's load must
// report it (the offset of the field at fault; the data ending inside a field, a negative
// size and the string marker 0xFF 0xFFFE, which no string form uses).
#ifndef SORVEL_TESTS_SUPPORT_MODEL_STOREIMAGE_H
#define SORVEL_TESTS_SUPPORT_MODEL_STOREIMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CStoreImage {
public:
    struct Record {
        std::string m_strName;         // the name as stored, 0 bytes included
        int32_t m_nVersion = 1;        // the version stamp
        std::vector<uint8_t> m_bytes;  // the whole buffer
        uint64_t m_nOffset = 0;        // read: where the record begins
        uint64_t m_nDataOffset = 0;    // read: where its bytes begin
    };

    // The fault causes, as CArchiveException numbers them.
    static constexpr int kNoFault = 0;
    static constexpr int kEndOfFile = 1;
    static constexpr int kBadFormat = 2;

    // Reads the image at the start of the nSize bytes at pb; bytes after it are left.
    static CStoreImage Read(const uint8_t* pb, size_t nSize);

    // The image of records, with the count of records unless nCount says otherwise.
    static std::vector<uint8_t> Write(const std::vector<Record>& records);
    static std::vector<uint8_t> Write(const std::vector<Record>& records, int32_t nCount);
    // One name in the string form, appended to bytes.
    static void AppendString(std::vector<uint8_t>& bytes, const std::string& str);
    static void AppendInt32(std::vector<uint8_t>& bytes, int32_t n);
    // One record (name, version, size and bytes), appended to bytes.
    static void AppendRecord(std::vector<uint8_t>& bytes, const std::string& strName,
                             int32_t nVersion, const std::vector<uint8_t>& data);

    // The count as read: 0 when the data ends inside it.
    int32_t GetCount() const noexcept { return m_nCount; }
    // True when the data ends inside the count.
    bool IsCountCut() const noexcept { return m_bCountCut; }
    // The whole records before the first fault, in the image's order.
    const std::vector<Record>& GetRecords() const noexcept { return m_records; }
    std::vector<Record>& GetRecords() noexcept { return m_records; }
    // Why and where the image fails (kNoFault when every record is whole).
    int GetFaultCause() const noexcept { return m_nFaultCause; }
    uint64_t GetFaultOffset() const noexcept { return m_nFaultOffset; }
    // Bytes of a whole image.
    uint64_t GetLength() const noexcept { return m_nLength; }
    // True when the data ends inside the bytes of a record whose header is whole; then
    // that record's name and the size it claims.
    bool IsCutInBytes() const noexcept { return m_bCutInBytes; }
    const std::string& GetCutName() const noexcept { return m_strCutName; }
    uint32_t GetCutSize() const noexcept { return m_nCutSize; }

private:
    int32_t m_nCount = 0;
    bool m_bCountCut = false;
    std::vector<Record> m_records;
    int m_nFaultCause = kNoFault;
    uint64_t m_nFaultOffset = 0;
    uint64_t m_nLength = 0;
    bool m_bCutInBytes = false;
    std::string m_strCutName;
    uint32_t m_nCutSize = 0;
};

#endif  // SORVEL_TESTS_SUPPORT_MODEL_STOREIMAGE_H
