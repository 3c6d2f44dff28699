// Helpers for the store transfer tests: building stores stream by stream, and taking an
// image of everything a transfer can change in a store, so that tests compare whole
// stores instead of picking fields.
#ifndef SORVEL_TESTS_STORE_TRANSFERFIXTURE_H
#define SORVEL_TESTS_STORE_TRANSFERFIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sorvel/Archive.h"
#include "sorvel/ByteOrder.h"
#include "sorvel/MemFile.h"
#include "store/Sorvel.h"
#include "stream/NamedStream.h"
#include "stream/StreamDirectory.h"
#include "tests/store/DirectoryFixture.h"

// One stream as a transfer leaves it.
struct StreamImage {
    std::string strName;
    int32_t nVersion = 0;
    uint32_t nCapacity = 0;
    uint32_t nPosition = 0;
    std::vector<uint8_t> bytes;  // the whole buffer

    bool operator==(const StreamImage& o) const {
        return strName == o.strName && nVersion == o.nVersion && nCapacity == o.nCapacity &&
               nPosition == o.nPosition && bytes == o.bytes;
    }
};

inline void PrintTo(const StreamImage& s, std::ostream* os) {
    *os << "{" << s.strName << " v" << s.nVersion << " cap " << s.nCapacity << " at " << s.nPosition
        << " bytes";
    for (size_t i = 0; i < s.bytes.size() && i < 12; ++i) *os << " " << int{s.bytes[i]};
    if (s.bytes.size() > 12) *os << " ...";
    *os << "}";
}

// A whole store: its streams in directory pre-order, the directory's shape, the current
// stream and the modified flag.
struct StoreImage {
    std::vector<StreamImage> streams;
    std::string strShape;
    std::string strCurrent;  // "(none)" without a current stream
    int32_t bModified = 0;

    static StoreImage Of(CSorvel& store) {
        StoreImage image;
        store.GetDirectory().WalkPreOrder([&image](const CStreamNode& node) {
            const CNamedStream* p = &node.m_stream;
            image.streams.push_back(
                {p->GetName().GetString(), p->GetVersion(), p->GetCapacity(), p->GetPosition(),
                 std::vector<uint8_t>(p->GetData(), p->GetData() + p->GetCapacity())});
        });
        image.strShape = CDirectoryFixture::Shape(store.GetDirectory().GetRoot());
        const CNamedStream* pCurrent = store.GetCurrentStream();
        image.strCurrent = pCurrent != nullptr ? pCurrent->GetName().GetString() : "(none)";
        image.bModified = static_cast<OVSorvel&>(store).IsModified();
        return image;
    }

    // The same store with every cursor at 0, as a transfer leaves its sender.
    StoreImage Rewound() const {
        StoreImage image = *this;
        for (StreamImage& s : image.streams) s.nPosition = 0;
        return image;
    }

    const StreamImage* Find(const std::string& strName) const {
        for (const StreamImage& s : streams)
            if (s.strName == strName) return &s;
        return nullptr;
    }

    bool operator==(const StoreImage& o) const {
        return streams == o.streams && strShape == o.strShape && strCurrent == o.strCurrent &&
               bModified == o.bModified;
    }
};

inline void PrintTo(const StoreImage& image, std::ostream* os) {
    *os << "shape " << image.strShape << ", current " << image.strCurrent << ", modified "
        << image.bModified << ", streams";
    for (const StreamImage& s : image.streams) {
        *os << " ";
        PrintTo(s, os);
    }
}

// n bytes counting up from nFirst, never 0, so that copied bytes differ from cleared ones.
inline std::vector<uint8_t> Pattern(uint32_t n, uint8_t nFirst) {
    std::vector<uint8_t> bytes(n);
    for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(1 + (nFirst + i) % 255);
    return bytes;
}

// Saves the store into a memory file, which clears its modified flag and changes
// nothing else.
inline void ClearModified(CSorvel& store) {
    CMemFile file;
    CArchive ar(&file, CArchive::store);
    ASSERT_EQ(static_cast<OVSorvel&>(store).Serialize(ar), 1);
    ar.Close();
}

// Loads a one-record store image, built byte by byte, into the store: the stream
// strName with nVersion and exactly the given bytes as its buffer. Loading is the only
// way to a version below 1; it leaves the store without a current stream and its flag
// clear.
inline void LoadStream(CSorvel& store, const std::string& strName, int32_t nVersion,
                       const std::vector<uint8_t>& bytes) {
    ASSERT_LT(strName.size(), 255u) << "a one-byte length marker";
    std::vector<uint8_t> image;
    auto put32 = [&image](uint32_t n) {
        uint8_t ab[4];
        sorvel::StoreLittleEndian(ab, n);
        image.insert(image.end(), ab, ab + 4);
    };
    put32(1);
    image.push_back(static_cast<uint8_t>(strName.size()));
    image.insert(image.end(), strName.begin(), strName.end());
    put32(static_cast<uint32_t>(nVersion));
    put32(static_cast<uint32_t>(bytes.size()));
    image.insert(image.end(), bytes.begin(), bytes.end());
    CMemFile file(image.data(), image.size());
    CArchive ar(&file, CArchive::load);
    ASSERT_EQ(static_cast<OVSorvel&>(store).Serialize(ar), 1);
}

// Makes the stream strName hold bytes and nVersion, and leaves it current. A version
// of 1 or more is reached through the interface: the stream is created (or rewound),
// the bytes are written at its start and the cursor stays after them. A lower one can
// only come from an archive: the stream is loaded with exactly those bytes as its
// buffer, then selected, cursor 0.
inline void PutStream(CSorvel& store, const std::string& strName, int32_t nVersion,
                      const std::vector<uint8_t>& bytes) {
    OVSorvel& slots = store;
    if (nVersion < 1) {
        LoadStream(store, strName, nVersion, bytes);
        ASSERT_EQ(slots.SelectStream(strName.c_str()), 1);
        return;
    }
    ASSERT_EQ(slots.CreateStream(strName.c_str()), 0);
    slots.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (nVersion > slots.GetStreamVersion()) slots.SetStreamVersion(nVersion);
    ASSERT_EQ(slots.GetStreamVersion(), nVersion) << "versions only rise through the interface";
}

#endif  // SORVEL_TESTS_STORE_TRANSFERFIXTURE_H
