/*
 * Keeps the streams in a map and their keys in a separate directory, and changes the two together
 * so that each directory key has its map entry. Selecting or creating a stream sets the current
 * key; reads and writes then go to that stream at its cursor. Transfers make the same key current
 * in both stores and pass it through CarryOver, while both forms of Load end in LoadRecords.
 * Faults are asked for just before the step they stand for, so their order decides what has
 * already changed when one fails.
 */
#include "tests/support/model/StoreModel.h"

#include <algorithm>
#include <new>
#include <utility>

#include "sorvel/ArchiveException.h"

using EPlace = CModelFaults::EPlace;

std::string CStoreModel::KeyOf(const std::string& strName) {
    return strName.substr(0, strName.find('\0'));
}

void CStoreModel::MakeCurrent(const std::string& strKey) {
    m_bHasCurrent = true;
    m_strCurrent = strKey;
}

void CStoreModel::ClearCurrent() noexcept {
    m_bHasCurrent = false;
    m_strCurrent.clear();
}

int32_t CStoreModel::SelectStream(const std::string& strKey) {
    auto it = m_streams.find(strKey);
    if (it == m_streams.end()) {
        ClearCurrent();
        return 0;
    }
    MakeCurrent(strKey);
    it->second.m_nPosition = 0;
    return 1;
}

int32_t CStoreModel::CreateStream(const std::string& strKey) {
    // An existing stream is selected and rewound, with its bytes, its version and the modified
    // flag left alone. For a new key the missed lookup has already cleared the selection, so a
    // failure below leaves no stream current.
    if (SelectStream(strKey) == 1) return 0;
    // The stream's entry with its buffer, then its name: in that order, and a failure
    // of either changes nothing.
    bool bLong = strKey.size() > kInlineName;
    if (Fails(EPlace::stream)) return -1;
    if (bLong && Fails(EPlace::name)) throw std::bad_alloc();
    Stream stream;
    stream.m_strName = strKey;
    // The buffer is filled, not just reserved, because its size counts as the capacity; reads
    // beyond the written bytes find zeros.
    stream.m_bytes.assign(kInitialCapacity, 0);
    m_streams[strKey] = std::move(stream);
    m_directory.Insert(strKey);
    MakeCurrent(strKey);
    m_bModified = 1;
    return 0;
}

int32_t CStoreModel::RemoveStream(const std::string& strKey) {
    if (m_streams.erase(strKey) == 0) return -1;
    m_directory.Remove(strKey);
    if (m_bHasCurrent && m_strCurrent == strKey) ClearCurrent();
    m_bModified = 1;
    return 0;
}

int32_t CStoreModel::RemoveAllStreams() {
    m_streams.clear();
    m_directory.Clear();
    ClearCurrent();
    m_bModified = 1;
    return 0;
}

int32_t CStoreModel::GetStreamVersion() const {
    return m_bHasCurrent ? GetCurrent().m_nVersion : -1;
}

int32_t CStoreModel::SetStreamVersion(int32_t nVersion) {
    if (!m_bHasCurrent) return -1;
    Stream& s = Current();
    int32_t nOld = s.m_nVersion;
    // A version can stay or rise but not fall: at 5, setting 3 returns -1 and changes nothing,
    // while setting 5 or 9 returns 5 and marks the store modified.
    if (nOld > nVersion) return -1;
    s.m_nVersion = nVersion;
    m_bModified = 1;
    return nOld;
}

// Needs a current stream and a cursor no greater than the capacity, or nFree would wrap. Callers
// don't learn of a dropped write: they still set the modified flag, and WriteBytes and
// WriteCounted still return the count.
void CStoreModel::PutBytes(const uint8_t* pb, uint32_t nCount) {
    Stream& s = Current();
    uint64_t nCapacity = s.m_bytes.size();
    uint64_t nFree = nCapacity - s.m_nPosition;
    // The room test is strict: a write that fills the free room exactly still grows.
    if (!(nCount < nFree)) {
        uint64_t nDouble = 2 * nCapacity;
        // With capacity 64 and cursor 60, 4 bytes do not pass the strict test and the buffer
        // doubles to 128. With cursor 10, 200 bytes exceed even the doubled room of 118, so the
        // capacity becomes 64 + 200 = 264. The 64-bit sums let the next test see sizes beyond 32
        // bits.
        uint64_t nNew = nCount < nDouble - s.m_nPosition ? nDouble : nCapacity + nCount;
        if (nNew > UINT32_MAX) return;
        if (Fails(EPlace::growth)) return;
        s.m_bytes.resize(nNew, 0);
    }
    std::copy(pb, pb + nCount, s.m_bytes.begin() + s.m_nPosition);
    s.m_nPosition += nCount;
}

void CStoreModel::WriteValue(const void* pValue, uint32_t nWidth) {
    if (!m_bHasCurrent) return;
    PutBytes(static_cast<const uint8_t*>(pValue), nWidth);
    m_bModified = 1;
}

void CStoreModel::WriteText(const std::string& strText) {
    if (!m_bHasCurrent) return;
    PutBytes(reinterpret_cast<const uint8_t*>(strText.c_str()),
             static_cast<uint32_t>(strText.size()) + 1);
    m_bModified = 1;
}

void CStoreModel::WriteString(const std::string& strText) {
    if (!m_bHasCurrent) return;
    if (strText.size() > kInlineName && Fails(EPlace::text)) throw std::bad_alloc();
    PutBytes(reinterpret_cast<const uint8_t*>(strText.c_str()),
             static_cast<uint32_t>(strText.size()) + 1);
    m_bModified = 1;
}

int32_t CStoreModel::WriteBytes(const void* pb, uint32_t nCount) {
    if (!m_bHasCurrent) return 0;
    PutBytes(static_cast<const uint8_t*>(pb), nCount);
    m_bModified = 1;
    return static_cast<int32_t>(nCount);
}

int32_t CStoreModel::WriteCounted(const std::string& strText) {
    if (!m_bHasCurrent) return 0;
    uint32_t nLength = static_cast<uint32_t>(strText.size());
    uint8_t ab[4] = {static_cast<uint8_t>(nLength), static_cast<uint8_t>(nLength >> 8),
                     static_cast<uint8_t>(nLength >> 16), static_cast<uint8_t>(nLength >> 24)};
    // The length, low byte first (300 gives 2C 01 00 00), and the characters are two separate
    // writes. Each has its own room test and growth fault, so the characters can be dropped after
    // the length is in. No closing 0 is stored.
    PutBytes(ab, 4);
    PutBytes(reinterpret_cast<const uint8_t*>(strText.data()), nLength);
    m_bModified = 1;
    return static_cast<int32_t>(nLength);
}

std::vector<uint8_t> CStoreModel::ReadRaw(uint32_t nCount) {
    Stream& s = Current();
    uint32_t nLeft = static_cast<uint32_t>(s.m_bytes.size()) - s.m_nPosition;
    uint32_t nGot = std::min(nCount, nLeft);
    // The result has nCount bytes whatever is left: with 2 left, a read of 4 gives those 2 and two
    // zeros, and the cursor moves by 2 to the end.
    std::vector<uint8_t> bytes(nCount, 0);
    std::copy_n(s.m_bytes.begin() + s.m_nPosition, nGot, bytes.begin());
    s.m_nPosition += nGot;
    return bytes;
}

std::string CStoreModel::ReadText() {
    Stream& s = Current();
    auto itStart = s.m_bytes.begin() + s.m_nPosition;
    auto itZero = std::find(itStart, s.m_bytes.end(), 0);
    std::string strText(itStart, itZero);
    // A text that meets the buffer's end stops there.
    s.m_nPosition =
        static_cast<uint32_t>(itZero - s.m_bytes.begin()) + (itZero != s.m_bytes.end() ? 1 : 0);
    return strText;
}

std::string CStoreModel::ReadCounted() {
    std::vector<uint8_t> length = ReadRaw(4);
    uint32_t nLength =
        length[0] | length[1] << 8 | length[2] << 16 | static_cast<uint32_t>(length[3]) << 24;
    Stream& s = Current();
    // The stored length may exceed what follows it: a length of 100 with 60 bytes left yields 60
    // characters.
    uint32_t nGot = std::min(nLength, static_cast<uint32_t>(s.m_bytes.size()) - s.m_nPosition);
    std::string strText(s.m_bytes.begin() + s.m_nPosition,
                        s.m_bytes.begin() + s.m_nPosition + nGot);
    s.m_nPosition += nGot;
    return strText;
}

std::vector<std::string> CStoreModel::PreOrderKeys() const {
    std::vector<std::string> keys;
    for (const CModelDirectory::Node* pNode : m_directory.PreOrder())
        keys.push_back(pNode->m_strKey);
    return keys;
}

std::vector<uint8_t> CStoreModel::Save() {
    // The pointers into m_streams stay valid because nothing is inserted or erased until the image
    // is done. Records follow the directory's pre-order, not the map's key order.
    std::vector<const Stream*> streams;
    streams.reserve(m_directory.GetCount());
    size_t nBytes = 4;
    for (const CModelDirectory::Node* pNode : m_directory.PreOrder()) {
        const Stream& s = m_streams.at(pNode->m_strKey);
        streams.push_back(&s);
        nBytes += 7 + s.m_strName.size() + 8 + s.m_bytes.size();
    }
    // The records are written straight from the streams, without copies of their bytes.
    std::vector<uint8_t> image;
    image.reserve(nBytes);
    CStoreImage::AppendInt32(image, static_cast<int32_t>(streams.size()));
    for (const Stream* pStream : streams)
        CStoreImage::AppendRecord(image, pStream->m_strName, pStream->m_nVersion, pStream->m_bytes);
    m_bModified = 0;
    return image;
}

int32_t CStoreModel::Load(const CStoreImage& image) {
    return LoadRecords(image, nullptr);
}

int32_t CStoreModel::Load(CStoreImage&& image) {
    return LoadRecords(image, &image.GetRecords());
}

// Records are applied one at a time and merged into what the store holds; streams whose keys the
// image lacks remain. Whatever was applied before a stop stays applied, whether the stop is a 0 or
// an exception.
int32_t CStoreModel::LoadRecords(const CStoreImage& image,
                                 std::vector<CStoreImage::Record>* pRecords) {
    if (image.IsCountCut())
        throw CArchiveException(CStoreImage::kEndOfFile, image.GetFaultOffset());
    bool bApplied = false;
    // A load that stops after it changed the store leaves it marked as modified.
    auto stop = [this, &bApplied]() {
        if (bApplied) m_bModified = 1;
    };
    const std::vector<CStoreImage::Record>& records = image.GetRecords();
    // Each record's header (with its name) is read first, then its entry is had, and
    // then a buffer when its bytes are too many to come with the entry.
    auto take = [this, &stop](const std::string& strName, size_t nSize) {
        if (strName.size() > kInlineName && Fails(EPlace::name)) {
            stop();
            throw std::bad_alloc();
        }
        if (MayFail(EPlace::stream)) {
            stop();
            return false;
        }
        if (nSize > CModelFaults::kLentRecordLimit && Fails(EPlace::buffer)) {
            stop();
            throw std::bad_alloc();
        }
        return true;
    };
    for (int32_t i = 0; i < image.GetCount(); ++i) {
        // The image announces more records than could be read whole: with a count of 3 and 2
        // records, this is reached at i = 2, after both were applied.
        if (static_cast<size_t>(i) == records.size()) {
            // A record whose bytes are cut is taken as far as its header goes.
            if (image.IsCutInBytes() && !take(image.GetCutName(), image.GetCutSize())) return 0;
            stop();
            throw CArchiveException(image.GetFaultCause(), image.GetFaultOffset());
        }
        const CStoreImage::Record& rec = records[static_cast<size_t>(i)];
        if (!take(rec.m_strName, rec.m_bytes.size())) return 0;
        // The record replaces the stream of its key only now that it is whole.
        std::string strKey = KeyOf(rec.m_strName);
        // Two records of one image can share a key, and then the later one wins. The old key
        // leaves the directory and is inserted again below, rather than keeping its node.
        if (m_streams.erase(strKey) != 0) {
            m_directory.Remove(strKey);
            if (m_bHasCurrent && m_strCurrent == strKey) ClearCurrent();
        }
        Stream& s = m_streams[strKey];
        if (pRecords != nullptr) {
            // rec and owned are the same element here, so the key and the size had to be taken
            // from rec before these moves empty it.
            CStoreImage::Record& owned = (*pRecords)[static_cast<size_t>(i)];
            s = Stream{std::move(owned.m_strName), rec.m_nVersion, std::move(owned.m_bytes), 0};
        } else {
            s = Stream{rec.m_strName, rec.m_nVersion, rec.m_bytes, 0};
        }
        m_directory.Insert(strKey);
        bApplied = true;
    }
    ClearCurrent();
    m_bModified = 0;
    return 1;
}

// Expects the caller to have made the key current on both sides. An older sender changes nothing;
// otherwise the receiver gets the version, then the whole buffer with its capacity, and a rewound
// cursor.
void CStoreModel::CarryOver(CStoreModel& sender, CStoreModel& receiver) {
    int32_t nSent = sender.GetStreamVersion();
    if (receiver.GetStreamVersion() > nSent) return;
    receiver.SetStreamVersion(nSent);
    // A store that transfers to itself meets each stream on both sides.
    if (&sender == &receiver) return;
    if (!receiver.m_bHasCurrent) return;
    // Comes after the version was set, so a failure here leaves the receiver with the new version
    // and its old bytes.
    if (receiver.Fails(EPlace::copy)) throw std::bad_alloc();
    Stream& r = receiver.Current();
    r.m_bytes = sender.GetCurrent().m_bytes;
    r.m_nPosition = 0;
}

// The key list is a copy, so dest may be this store. When dest cannot have the stream, it has none
// current and CarryOver passes the key over.
void CStoreModel::CopyTo(CStoreModel& dest) {
    for (const std::string& strKey : PreOrderKeys()) {
        dest.CreateStream(strKey);
        SelectStream(strKey);
        CarryOver(*this, dest);
    }
}

void CStoreModel::MergeFrom(CStoreModel& source) {
    // The snapshot of the names is taken before anything changes.
    if (Fails(EPlace::names)) throw std::bad_alloc();
    std::vector<std::string> names;
    for (const std::string& strKey : source.PreOrderKeys())
        names.push_back(KeyOf(source.m_streams.at(strKey).m_strName));
    for (const std::string& strKey : names) {
        source.SelectStream(strKey);
        CreateStream(strKey);
        CarryOver(source, *this);
    }
    m_bModified = 1;
}

void CStoreModel::Assign(CStoreModel& source) {
    // Needed because clearing this store would also empty the source.
    if (&source == this) return;
    RemoveAllStreams();
    MergeFrom(source);
    m_bModified = 1;
}

bool CStoreModel::HasSameState(const CStoreModel& other) const {
    auto sameStream = [](const std::pair<const std::string, Stream>& a,
                         const std::pair<const std::string, Stream>& b) {
        return a.first == b.first && a.second.m_strName == b.second.m_strName &&
               a.second.m_nVersion == b.second.m_nVersion && a.second.m_bytes == b.second.m_bytes &&
               a.second.m_nPosition == b.second.m_nPosition;
    };
    // The sizes must match before std::equal runs, since its three-iterator form reads as many
    // entries from the second map as the first one has.
    if (m_bModified != other.m_bModified || m_bHasCurrent != other.m_bHasCurrent ||
        m_strCurrent != other.m_strCurrent || m_streams.size() != other.m_streams.size() ||
        !std::equal(m_streams.begin(), m_streams.end(), other.m_streams.begin(), sameStream))
        return false;
    std::vector<const CModelDirectory::Node*> nodes = m_directory.PreOrder();
    std::vector<const CModelDirectory::Node*> otherNodes = other.m_directory.PreOrder();
    return std::equal(nodes.begin(), nodes.end(), otherNodes.begin(), otherNodes.end(),
                      [](const CModelDirectory::Node* a, const CModelDirectory::Node* b) {
                          return a->m_strKey == b->m_strKey && a->m_nBalance == b->m_nBalance;
                      });
}
