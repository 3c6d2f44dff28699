/*
 * Builds a store image as bytes: a stream count, then for each record a name with its length
 * marker, a version, a size and the buffer. While appending to m_data, the builder notes the
 * offsets of each record in m_places and a worded span for each field in m_fields. Data() fills in
 * the count last, so records can be added without knowing their number.
 */
#include "tests/support/ImageBuilder.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace {

// Names in the words of a fault are cut to this many bytes, as the record reader cuts
// them.
constexpr size_t kQuotedName = 64;

std::string Quoted(const std::string& strName) {
    return "'" + strName.substr(0, kQuotedName) + (strName.size() > kQuotedName ? "...'" : "'");
}

}  // namespace

Bytes CImageBuilder::Int(int32_t n) {
    uint32_t u = static_cast<uint32_t>(n);
    // Lowest byte first. The shifts work on the unsigned value, so -2 gives FE FF FF FF.
    return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
            static_cast<uint8_t>(u >> 24)};
}

std::string CImageBuilder::Int32(int32_t n) {
    Bytes b = Int(n);
    return std::string(b.begin(), b.end());
}

// Lengths below 255 take one byte, since FF announces a longer form: 300 becomes FF 2C 01. The
// 16-bit form stops at 65533, as 65535 in it would read FF FF FF, the start of the 32-bit form. A
// form the caller names is used unchecked and keeps only the low bits that fit.
Bytes CImageBuilder::Marker(uint32_t nLength, EForm eForm) {
    if (eForm == EForm::shortest)
        eForm = nLength < 255 ? EForm::u8 : nLength < 65534 ? EForm::u16 : EForm::u32;
    switch (eForm) {
        case EForm::u8:
            return {static_cast<uint8_t>(nLength)};
        case EForm::u16:
            return {0xFF, static_cast<uint8_t>(nLength), static_cast<uint8_t>(nLength >> 8)};
        default: {
            Bytes marker = {0xFF, 0xFF, 0xFF};
            Bytes length = Int(static_cast<int32_t>(nLength));
            marker.insert(marker.end(), length.begin(), length.end());
            return marker;
        }
    }
}

void CImageBuilder::PutInt(int32_t n, std::string strWords, int nRecord) {
    size_t nStart = m_data.size();
    Bytes b = Int(n);
    m_data.insert(m_data.end(), b.begin(), b.end());
    m_fields.push_back({nStart, m_data.size(), std::move(strWords), nRecord});
}

// The count's place is fixed by the first Count or Add, so Host bytes given earlier land in front
// of it. Later calls change nothing, and the 0 written here is only a placeholder.
void CImageBuilder::PlaceCount() {
    if (m_nCountAt) return;
    m_nCountAt = m_data.size();
    PutInt(0, "the stream count", 0);
}

CImageBuilder& CImageBuilder::Host(const Bytes& bytes) {
    m_data.insert(m_data.end(), bytes.begin(), bytes.end());
    return *this;
}

CImageBuilder& CImageBuilder::Raw(const Bytes& bytes) {
    return Host(bytes);
}

CImageBuilder& CImageBuilder::Count(int32_t nCount) {
    PlaceCount();
    // Overrides the number of records added, so an image can claim more or fewer than it holds.
    m_nCount = nCount;
    return *this;
}

CImageBuilder& CImageBuilder::Add(const std::string& strName, int32_t nVersion,
                                  const Bytes& bytes) {
    return AddWithSize(strName, nVersion, static_cast<int32_t>(bytes.size()), bytes);
}

CImageBuilder& CImageBuilder::Add(const std::string& strName, int32_t nVersion,
                                  const std::string& strBytes) {
    return Add(strName, nVersion, Bytes(strBytes.begin(), strBytes.end()));
}

CImageBuilder& CImageBuilder::AddWithSize(const std::string& strName, int32_t nVersion,
                                          int32_t nSize, const Bytes& bytes, EForm eForm) {
    PlaceCount();
    // Records are numbered from 1; the count's field carries 0.
    int nRecord = static_cast<int>(m_places.size()) + 1;
    std::string strQuoted = Quoted(strName);
    CRecordPlace place;
    place.m_nName = m_data.size();
    Bytes marker = Marker(static_cast<uint32_t>(strName.size()), eForm);
    m_data.insert(m_data.end(), marker.begin(), marker.end());
    m_data.insert(m_data.end(), strName.begin(), strName.end());
    m_fields.push_back({place.m_nName, m_data.size(),
                        "the name of stream record " + std::to_string(nRecord), nRecord});
    place.m_nVersion = m_data.size();
    PutInt(nVersion, "the version of stream " + strQuoted, nRecord);
    place.m_nSize = m_data.size();
    // nSize is written as given, and need not match the bytes that follow.
    PutInt(nSize, "the size of stream " + strQuoted, nRecord);
    place.m_nBytes = m_data.size();
    m_data.insert(m_data.end(), bytes.begin(), bytes.end());
    // An empty buffer gets no field, as no cut can fall inside it.
    if (!bytes.empty())
        m_fields.push_back(
            {place.m_nBytes, m_data.size(), "the bytes of stream " + strQuoted, nRecord});
    place.m_nEnd = m_data.size();
    m_places.push_back(place);
    return *this;
}

Bytes CImageBuilder::Data() const {
    Bytes data = m_data;
    if (m_nCountAt) {
        // Patches a copy, so the builder can go on adding records afterwards.
        Bytes count = Int(m_nCount.value_or(static_cast<int32_t>(m_places.size())));
        std::copy(count.begin(), count.end(),
                  data.begin() + static_cast<std::ptrdiff_t>(*m_nCountAt));
    }
    return data;
}

std::string CImageBuilder::String() const {
    Bytes data = Data();
    return std::string(data.begin(), data.end());
}

// Finds the field left incomplete when the image is cut to nLength bytes. Fields lie in ascending
// order, so the first one ending past the cut decides. With the count at 0 to 4 and a name at 4 to
// 7, a cut at 2 gives the count, and cuts at 4 or 5 give the name. Null means the cut falls in
// Host or Raw bytes, which have no field, or after the last field.
const CImageBuilder::CField* CImageBuilder::FieldCutAt(size_t nLength) const {
    for (const CField& f : m_fields)
        if (f.m_nEnd > nLength) return f.m_nStart <= nLength ? &f : nullptr;
    return nullptr;
}
