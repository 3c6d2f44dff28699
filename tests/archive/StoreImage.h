// Store images built by hand, field by field, and views of a store's content, for the
// tests of saving and loading.
#ifndef SORVEL_TESTS_ARCHIVE_STOREIMAGE_H
#define SORVEL_TESTS_ARCHIVE_STOREIMAGE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sorvel/Archive.h"
#include "sorvel/MemFile.h"
#include "store/Sorvel.h"
#include "stream/NamedStream.h"
#include "stream/StreamDirectory.h"

using Bytes = std::vector<uint8_t>;

inline Bytes Pattern(size_t n, uint8_t nSeed = 1) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 37 + nSeed);
    return v;
}

// One stream as a store holds it.
struct StreamState {
    int32_t nVersion;
    Bytes bytes;         // the whole buffer
    uint32_t nPosition;  // the cursor
    bool operator==(const StreamState& o) const {
        return nVersion == o.nVersion && bytes == o.bytes && nPosition == o.nPosition;
    }
};
inline std::ostream& operator<<(std::ostream& os, const StreamState& s) {
    return os << "{version " << s.nVersion << ", " << s.bytes.size() << " bytes, cursor "
              << s.nPosition << "}";
}

// Every stream of a store by name (names may hold 0 bytes).
using StoreState = std::map<std::string, StreamState>;

inline std::string NameOf(const CString& str) {
    return std::string(str.GetString(), str.GetLength());
}

inline StoreState StateOf(const CSorvel& store) {
    StoreState state;
    store.GetDirectory().WalkPreOrder([&state](const CStreamNode& node) {
        const CNamedStream* p = &node.m_stream;
        state[NameOf(p->GetName())] = {p->GetVersion(),
                                       Bytes(p->GetData(), p->GetData() + p->GetCapacity()),
                                       p->GetPosition()};
    });
    return state;
}

// The names in the order a save writes them.
inline std::vector<std::string> PreOrderOf(const CSorvel& store) {
    std::vector<std::string> names;
    store.GetDirectory().WalkPreOrder(
        [&names](const CStreamNode& node) { names.push_back(NameOf(node.GetKey())); });
    return names;
}

// One record of an image.
struct Record {
    std::string strName;
    int32_t nVersion;
    Bytes bytes;
};

// A store image (with any data of a host's around it) built field by field. It records
// where each field of the image begins and ends and how a fault inside it is worded,
// so a test can cut or damage the image anywhere and know what loading must report.
class CImageBuilder {
public:
    struct Field {
        size_t nStart;
        size_t nEnd;
        std::string strWords;  // what follows "the data ends inside "
        int nRecord;           // the record the field belongs to, from 1; 0 for the count
    };

    // Bytes of a host's own, outside the image.
    CImageBuilder& Host(const Bytes& bytes) {
        m_data.insert(m_data.end(), bytes.begin(), bytes.end());
        return *this;
    }
    CImageBuilder& Count(int32_t nCount) {
        PutInt(nCount, "the stream count", 0);
        return *this;
    }
    CImageBuilder& Add(const Record& r) { return Add(r.strName, r.nVersion, r.bytes); }
    CImageBuilder& Add(const std::string& strName, int32_t nVersion, const Bytes& bytes) {
        return AddWithSize(strName, nVersion, static_cast<int32_t>(bytes.size()), bytes);
    }
    // A record whose size field says nSize whatever bytes follow.
    CImageBuilder& AddWithSize(const std::string& strName, int32_t nVersion, int32_t nSize,
                               const Bytes& bytes) {
        ++m_nRecords;
        std::string strQuoted = "'" + strName.substr(0, 64) + (strName.size() > 64 ? "...'" : "'");
        size_t nStart = m_data.size();
        Bytes marker = Marker(static_cast<uint32_t>(strName.size()));
        m_data.insert(m_data.end(), marker.begin(), marker.end());
        m_data.insert(m_data.end(), strName.begin(), strName.end());
        m_fields.push_back({nStart, m_data.size(),
                            "the name of stream record " + std::to_string(m_nRecords), m_nRecords});
        PutInt(nVersion, "the version of stream " + strQuoted, m_nRecords);
        PutInt(nSize, "the size of stream " + strQuoted, m_nRecords);
        nStart = m_data.size();
        m_data.insert(m_data.end(), bytes.begin(), bytes.end());
        if (!bytes.empty())
            m_fields.push_back(
                {nStart, m_data.size(), "the bytes of stream " + strQuoted, m_nRecords});
        return *this;
    }
    // Bytes that are not a field: a tail of junk, a hand-made fault.
    CImageBuilder& Raw(const Bytes& bytes) { return Host(bytes); }

    const Bytes& Data() const { return m_data; }
    const std::vector<Field>& Fields() const { return m_fields; }
    // The field inside which data cut to nLength bytes ends, or null.
    const Field* FieldCutAt(size_t nLength) const {
        for (const Field& f : m_fields)
            if (f.nEnd > nLength) return f.nStart <= nLength ? &f : nullptr;
        return nullptr;
    }

    // The string form's length marker.
    static Bytes Marker(uint32_t nLength) {
        if (nLength < 255) return {static_cast<uint8_t>(nLength)};
        if (nLength < 65534)
            return {0xFF, static_cast<uint8_t>(nLength), static_cast<uint8_t>(nLength >> 8)};
        return {0xFF,
                0xFF,
                0xFF,
                static_cast<uint8_t>(nLength),
                static_cast<uint8_t>(nLength >> 8),
                static_cast<uint8_t>(nLength >> 16),
                static_cast<uint8_t>(nLength >> 24)};
    }
    static Bytes Int(int32_t n) {
        uint32_t u = static_cast<uint32_t>(n);
        return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
    }

private:
    void PutInt(int32_t n, std::string strWords, int nRecord) {
        size_t nStart = m_data.size();
        Bytes b = Int(n);
        m_data.insert(m_data.end(), b.begin(), b.end());
        m_fields.push_back({nStart, m_data.size(), std::move(strWords), nRecord});
    }

    Bytes m_data;
    std::vector<Field> m_fields;
    int m_nRecords = 0;
};

// A store as loading records onto it must leave it: each record replaces the stream of
// its name, with its cursor at 0.
inline StoreState Applied(StoreState state, const std::vector<Record>& records, size_t nApplied) {
    for (size_t i = 0; i < nApplied; ++i)
        state[records[i].strName] = {records[i].nVersion, records[i].bytes, 0};
    return state;
}

// The bytes a store saves, through an archive of the given buffer size.
inline Bytes Saved(CSorvel& store, uint32_t nBufSize = CArchive::kDefaultBufferSize) {
    CMemFile file;
    CArchive ar(&file, CArchive::store, nBufSize);
    EXPECT_EQ(static_cast<OVSorvel&>(store).Serialize(ar), 1);
    ar.Close();
    return Bytes(file.GetData(), file.GetData() + file.GetLength());
}

// Loads data into store; the result of Serialize.
inline int32_t LoadInto(CSorvel& store, const Bytes& data,
                        uint32_t nBufSize = CArchive::kDefaultBufferSize) {
    CMemFile file(data.data(), data.size());
    CArchive ar(&file, CArchive::load, nBufSize);
    return static_cast<OVSorvel&>(store).Serialize(ar);
}

#endif  // SORVEL_TESTS_ARCHIVE_STOREIMAGE_H
