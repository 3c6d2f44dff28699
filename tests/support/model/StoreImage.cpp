/*
 * Parses a store image from memory into records and builds such images from records. Read walks
 * the input with a bounds-checking cursor, notes the offset of a field before taking it, and on
 * the first fault returns the records gathered so far with the cause and that offset. The Append
 * functions produce the matching layout: little-endian integers, length-prefixed names, then the
 * data. Write puts a count in front of the records.
 */
#include "tests/support/model/StoreImage.h"

#include <algorithm>

namespace {

// A cursor over the input that tells whether n more bytes are there.
class CInput {
public:
    CInput(const uint8_t* pb, size_t nSize) : m_pb(pb), m_nSize(nSize) {}
    uint64_t GetOffset() const noexcept { return m_nOffset; }
    // Subtracting avoids the overflow that m_nOffset + n could meet. It holds because the offset
    // never passes the size, which the Take calls leave to their callers: they check nothing, so
    // Has must come first.
    bool Has(uint64_t n) const noexcept { return m_nSize - m_nOffset >= n; }
    // Lowest byte first: 0x2C 0x01 gives 0x012C, or 300. nWidth may be at most 4, as a larger one
    // would shift past 32 bits.
    uint32_t Take(unsigned nWidth) noexcept {
        uint32_t n = 0;
        for (unsigned i = 0; i < nWidth; ++i)
            n |= static_cast<uint32_t>(m_pb[m_nOffset++]) << (8 * i);
        return n;
    }
    const uint8_t* TakeBytes(uint64_t n) noexcept {
        const uint8_t* p = m_pb + m_nOffset;
        m_nOffset += n;
        return p;
    }

private:
    const uint8_t* m_pb;
    uint64_t m_nSize;
    uint64_t m_nOffset = 0;
};

}  // namespace

CStoreImage CStoreImage::Read(const uint8_t* pb, size_t nSize) {
    CStoreImage image;
    CInput in(pb, nSize);
    // Returns a copy of image as it stands, so the cut flags, name and size must be set before the
    // call. m_nLength stays 0 on this path.
    auto fault = [&image](int nCause, uint64_t nOffset) {
        image.m_nFaultCause = nCause;
        image.m_nFaultOffset = nOffset;
        return image;
    };
    if (!in.Has(4)) {
        image.m_bCountCut = true;
        return fault(kEndOfFile, 0);
    }
    image.m_nCount = static_cast<int32_t>(in.Take(4));
    // Room for the records the count claims, at most as many as the bytes left can hold
    // (a record takes 9 bytes at least), so that the list is not grown record by record.
    if (image.m_nCount > 0)
        image.m_records.reserve(std::min<uint64_t>(static_cast<uint64_t>(image.m_nCount),
                                                   (nSize - in.GetOffset()) / 9));
    // A count of 0 or below skips the loop and gives a whole image of 4 bytes. A count larger than
    // the data bears out ends as kEndOfFile at the offset where the next record would begin.
    for (int32_t i = 0; i < image.m_nCount; ++i) {
        Record rec;
        uint64_t nField = in.GetOffset();
        rec.m_nOffset = nField;
        if (!in.Has(1)) return fault(kEndOfFile, nField);
        uint64_t nLength = in.Take(1);
        // Lengths widen from one byte to two and then four. A longer form than needed is accepted:
        // 0xFF 0x05 0x00 means 5. Faults in the prefix or the characters all report the start of
        // the record, since nField is not moved.
        if (nLength == 0xFF) {
            if (!in.Has(2)) return fault(kEndOfFile, nField);
            nLength = in.Take(2);
            if (nLength == 0xFFFE) return fault(kBadFormat, nField);
            if (nLength == 0xFFFF) {
                if (!in.Has(4)) return fault(kEndOfFile, nField);
                nLength = in.Take(4);
            }
        }
        if (!in.Has(nLength)) return fault(kEndOfFile, nField);
        const uint8_t* pName = in.TakeBytes(nLength);
        rec.m_strName.assign(reinterpret_cast<const char*>(pName), nLength);

        nField = in.GetOffset();
        if (!in.Has(4)) return fault(kEndOfFile, nField);
        rec.m_nVersion = static_cast<int32_t>(in.Take(4));

        nField = in.GetOffset();
        if (!in.Has(4)) return fault(kEndOfFile, nField);
        int32_t nBytes = static_cast<int32_t>(in.Take(4));
        // Tested before the cast to uint64_t, which would turn -1 into a huge size and report
        // kEndOfFile instead of kBadFormat.
        if (nBytes < 0) return fault(kBadFormat, nField);

        nField = in.GetOffset();
        rec.m_nDataOffset = nField;
        if (!in.Has(static_cast<uint64_t>(nBytes))) {
            image.m_bCutInBytes = true;
            // The unfinished record is not added to the list, so its name can be moved out.
            image.m_strCutName = std::move(rec.m_strName);
            image.m_nCutSize = static_cast<uint32_t>(nBytes);
            return fault(kEndOfFile, nField);
        }
        const uint8_t* pBytes = in.TakeBytes(static_cast<uint64_t>(nBytes));
        rec.m_bytes.assign(pBytes, pBytes + nBytes);
        image.m_records.push_back(std::move(rec));
    }
    // Set only once all counted records are whole; bytes left over after them are not included.
    image.m_nLength = in.GetOffset();
    return image;
}

void CStoreImage::AppendInt32(std::vector<uint8_t>& bytes, int32_t n) {
    // Shifting the unsigned value keeps the bit pattern of negative numbers: -2 becomes FE FF FF
    // FF.
    uint32_t u = static_cast<uint32_t>(n);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

void CStoreImage::AppendString(std::vector<uint8_t>& bytes, const std::string& str) {
    uint32_t nLength = static_cast<uint32_t>(str.size());
    // 0xFF and 0xFFFE are taken as markers, so each form stops just below them. Length 254 is the
    // single byte FE, 255 becomes FF FF 00, and 65534 becomes FF FF FF followed by FE FF 00 00.
    if (nLength < 0xFF) {
        bytes.push_back(static_cast<uint8_t>(nLength));
    } else if (nLength < 0xFFFE) {
        bytes.push_back(0xFF);
        bytes.push_back(static_cast<uint8_t>(nLength));
        bytes.push_back(static_cast<uint8_t>(nLength >> 8));
    } else {
        bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF});
        AppendInt32(bytes, static_cast<int32_t>(nLength));
    }
    bytes.insert(bytes.end(), str.begin(), str.end());
}

// The data size is derived from data itself, and the offsets in a Record play no part in writing.
void CStoreImage::AppendRecord(std::vector<uint8_t>& bytes, const std::string& strName,
                               int32_t nVersion, const std::vector<uint8_t>& data) {
    AppendString(bytes, strName);
    AppendInt32(bytes, nVersion);
    AppendInt32(bytes, static_cast<int32_t>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
}

std::vector<uint8_t> CStoreImage::Write(const std::vector<Record>& records) {
    return Write(records, static_cast<int32_t>(records.size()));
}

// nCount is written as given, with no check against records. A count of 3 before one record reads
// back as that record and then kEndOfFile at the end of the bytes.
std::vector<uint8_t> CStoreImage::Write(const std::vector<Record>& records, int32_t nCount) {
    std::vector<uint8_t> bytes;
    AppendInt32(bytes, nCount);
    for (const Record& rec : records)
        AppendRecord(bytes, rec.m_strName, rec.m_nVersion, rec.m_bytes);
    return bytes;
}
