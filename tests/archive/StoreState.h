// Views of a store's content and the records of hand-made images (built with
// CImageBuilder), for the tests of saving and loading.
#ifndef SORVEL_TESTS_ARCHIVE_STORESTATE_H
#define SORVEL_TESTS_ARCHIVE_STORESTATE_H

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
#include "tests/support/ImageBuilder.h"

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

#endif  // SORVEL_TESTS_ARCHIVE_STORESTATE_H
