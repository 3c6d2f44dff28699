/*
 * Builds a store image as a string: a count, then for each record its name field, version, size
 * and bytes. Records gather in a body without the count, which Bytes() puts in front at the end,
 * so more can be appended at any time. The noted offsets already allow for those four bytes.
 */
#include "tests/tools/ImageBuilder.h"

std::string CImageBuilder::Int32(int32_t n) {
    uint32_t u = static_cast<uint32_t>(n);
    std::string str;
    // Lowest byte first: 258 gives 02 01 00 00.
    for (int i = 0; i < 4; ++i) str += static_cast<char>((u >> (8 * i)) & 0xFF);
    return str;
}

CImageBuilder& CImageBuilder::Record(const std::string& strName, int32_t nVersion,
                                     const std::string& strBytes) {
    // The top value of each length form marks the next one, so 254 is the longest short name and
    // 255 needs u16. From 65534 on u32 is used.
    const char* pszForm = strName.size() < 0xFF ? "short" : strName.size() < 0xFFFE ? "u16" : "u32";
    // The size field tells the truth here; RecordWithForm() lets a test make it disagree with the
    // bytes.
    return RecordWithForm(pszForm, strName, nVersion, static_cast<int32_t>(strBytes.size()),
                          strBytes);
}

CImageBuilder& CImageBuilder::RecordWithForm(const std::string& strForm, const std::string& strName,
                                             int32_t nVersion, int32_t nSize,
                                             const std::string& strBytes) {
    CRecordPlace place;
    place.m_nName = 4 + m_strBody.size();
    uint32_t nLength = static_cast<uint32_t>(strName.size());
    if (strForm == "short") {
        m_strBody += static_cast<char>(nLength);
    } else if (strForm == "u16") {
        m_strBody += '\xff';
        m_strBody += static_cast<char>(nLength & 0xFF);
        m_strBody += static_cast<char>(nLength >> 8);
    } else {
        m_strBody += "\xff\xff\xff";
        m_strBody += Int32(static_cast<int32_t>(nLength));
    }
    m_strBody += strName;
    place.m_nVersion = 4 + m_strBody.size();
    m_strBody += Int32(nVersion);
    place.m_nSize = 4 + m_strBody.size();
    m_strBody += Int32(nSize);
    place.m_nBytes = 4 + m_strBody.size();
    m_strBody += strBytes;
    place.m_nEnd = 4 + m_strBody.size();
    m_places.push_back(place);
    return *this;
}

CImageBuilder& CImageBuilder::SetCount(int32_t nCount) {
    m_nCount = nCount;
    return *this;
}

// Adds no place, so these bytes do not raise the count that Bytes() works out.
CImageBuilder& CImageBuilder::AppendRaw(const std::string& strBytes) {
    m_strBody += strBytes;
    return *this;
}

std::string CImageBuilder::Bytes() const {
    return Int32(m_nCount.value_or(static_cast<int32_t>(m_places.size()))) + m_strBody;
}
