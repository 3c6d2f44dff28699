/*
 * Turns type:value arguments into the bytes of a stream, and such bytes back into text. A value to
 * write is made by Parse and appended by Encode; a type to read is made by ParseType and applied
 * by Decode, which moves the caller's offset on so that calls can follow one another along a
 * stream. One table ties names, enum values and number widths together for both ways. A hex value
 * differs between them: Parse fills its bytes, ParseType just its count. Faults leave as
 * CToolError.
 */
#include "tools/text/TypedValue.h"

#include <cstring>
#include <utility>

#include "sorvel/ByteOrder.h"
#include "sorvel/StoreFormat.h"
#include "tools/text/NumberArgument.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"

namespace {

// For a number, nWidth sets the largest unsigned value Parse takes, the bytes Encode appends and
// the bytes Decode reads.
struct CTypeInfo {
    const char* pszName;
    CTypedValue::EType eType;
    uint32_t nWidth;  // bytes of a number's image; 0 for the others
};

// A new type needs a row here and also a place in TypeList() and in ParseType's message, which are
// written out by hand.
constexpr CTypeInfo kTypes[] = {
    {"u8", CTypedValue::typeU8, 1},           {"u16", CTypedValue::typeU16, 2},
    {"u32", CTypedValue::typeU32, 4},         {"u64", CTypedValue::typeU64, 8},
    {"i32", CTypedValue::typeI32, 4},         {"text", CTypedValue::typeText, 0},
    {"counted", CTypedValue::typeCounted, 0}, {"hex", CTypedValue::typeHex, 0},
};

// The last return is reached only by a type without a row in kTypes; it would then be handled as
// u8, one byte wide.
const CTypeInfo& InfoOf(CTypedValue::EType eType) {
    for (const CTypeInfo& info : kTypes) {
        if (info.eType == eType) return info;
    }
    return kTypes[0];
}

const CTypeInfo* FindType(const std::string& strName) {
    for (const CTypeInfo& info : kTypes) {
        if (strName == info.pszName) return &info;
    }
    return nullptr;
}

// Never returns, which the switches over EParse rely on: their failing cases have no break.
[[noreturn]] void Fail(const std::string& strArgument, const std::string& strWhy) {
    throw CToolError(CTextForm::Quoted(strArgument) + ": " + strWhy);
}

std::string TypeList() {
    return "u8, u16, u32, u64, i32, text, counted or hex";
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

[[noreturn]] void FailPastEnd(const char* pszWhat, size_t nOffset, size_t nNeeded, size_t nSize) {
    throw CToolError(std::string("the stream ends at byte ") + std::to_string(nSize) + ": " +
                     pszWhat + " at byte " + std::to_string(nOffset) + " needs " +
                     std::to_string(nNeeded) + (nNeeded == 1 ? " byte" : " bytes"));
}

}  // namespace

CTypedValue::CTypedValue(EType eType, uint64_t nNumber, std::string strBytes) noexcept
    : m_eType(eType), m_nNumber(nNumber), m_strBytes(std::move(strBytes)) {}

CTypedValue CTypedValue::Parse(const std::string& strArgument) {
    // The first colon splits, so the value may hold more of them: text:a:b is the text a:b.
    size_t nColon = strArgument.find(':');
    if (nColon == std::string::npos) {
        Fail(strArgument, "a value is written as type:value, with type one of " + TypeList());
    }
    std::string strType = strArgument.substr(0, nColon);
    std::string strValue = strArgument.substr(nColon + 1);
    const CTypeInfo* pInfo = FindType(strType);
    if (pInfo == nullptr)
        Fail(strArgument,
             "unknown type " + CTextForm::Quoted(strType) + " (use " + TypeList() + ")");

    switch (pInfo->eType) {
        case typeText:
        case typeCounted:
            // A text's image ends at its first 0 byte, so one inside would make Decode return a
            // shorter text.
            if (strValue.find('\0') != std::string::npos)
                Fail(strArgument, "text cannot hold a 0 byte");
            return CTypedValue(pInfo->eType, 0, strValue);
        case typeHex: {
            // The even size keeps strValue[i + 1] inside the text below. An empty value passes and
            // gives no bytes.
            if (strValue.size() % 2 != 0) Fail(strArgument, "hex needs two digits for each byte");
            std::string strBytes;
            for (size_t i = 0; i < strValue.size(); i += 2) {
                int nHigh = HexDigit(strValue[i]);
                int nLow = HexDigit(strValue[i + 1]);
                if (nHigh < 0 || nLow < 0) {
                    Fail(strArgument,
                         CTextForm::Quoted(strValue.substr(i, 2)) + " is not a hex byte");
                }
                strBytes += static_cast<char>(nHigh * 16 + nLow);
            }
            return CTypedValue(typeHex, 0, strBytes);
        }
        case typeI32: {
            int64_t nValue;
            switch (CNumberArgument::Parse(strValue, INT32_MIN, INT32_MAX, &nValue)) {
                case CNumberArgument::EParse::notNumber:
                    Fail(strArgument, CTextForm::Quoted(strValue) + " is not a number");
                case CNumberArgument::EParse::outOfRange:
                    Fail(strArgument, CTextForm::Escaped(strValue.data(), strValue.size()) +
                                          " does not fit in i32 (-2147483648 to 2147483647)");
                case CNumberArgument::EParse::ok:
                    break;
            }
            // The casts leave the upper 32 bits 0: -7 is held as 0xFFFFFFF9, and Encode writes f9
            // ff ff ff.
            return CTypedValue(typeI32, static_cast<uint32_t>(static_cast<int32_t>(nValue)),
                               std::string());
        }
        default: {
            // A width of 1 gives (1 << 8) - 1 = 255. Width 8 is set apart because shifting a
            // 64-bit value by 64 is undefined.
            uint64_t nMax =
                pInfo->nWidth == 8 ? UINT64_MAX : (uint64_t{1} << (8 * pInfo->nWidth)) - 1;
            uint64_t nValue;
            switch (CNumberArgument::ParseUnsigned(strValue, nMax, &nValue)) {
                case CNumberArgument::EParse::notNumber:
                    Fail(strArgument,
                         CTextForm::Quoted(strValue) + " is not a number" +
                             (!strValue.empty() && strValue[0] == '-' ? " of an unsigned type"
                                                                      : ""));
                case CNumberArgument::EParse::outOfRange:
                    Fail(strArgument, CTextForm::Escaped(strValue.data(), strValue.size()) +
                                          " does not fit in " + pInfo->pszName + " (0 to " +
                                          std::to_string(nMax) + ")");
                case CNumberArgument::EParse::ok:
                    break;
            }
            return CTypedValue(pInfo->eType, nValue, std::string());
        }
    }
}

CTypedValue CTypedValue::ParseType(const std::string& strArgument) {
    // Tested before the table, which knows bare names and no counts. An argument shorter than four
    // characters simply compares unequal.
    if (strArgument.compare(0, 4, "hex:") == 0) {
        uint64_t nCount;
        // No stream holds more bytes than a record's size can say.
        if (CNumberArgument::ParseUnsigned(strArgument.substr(4), sorvel::format::kMaxStreamSize,
                                           &nCount) != CNumberArgument::EParse::ok) {
            Fail(strArgument, "hex:N reads N raw bytes, N a number up to " +
                                  std::to_string(sorvel::format::kMaxStreamSize));
        }
        // The count goes where a number's value would be and the bytes stay empty, so such a value
        // is for Decode; Encode would append nothing.
        return CTypedValue(typeHex, nCount, std::string());
    }
    const CTypeInfo* pInfo = FindType(strArgument);
    // Bare hex is in the table but gives no count, so it is refused like an unknown name.
    if (pInfo == nullptr || pInfo->eType == typeHex) {
        Fail(strArgument,
             "unknown type to read (use u8, u16, u32, u64, i32, text, counted or hex:N)");
    }
    return CTypedValue(pInfo->eType, 0, std::string());
}

void CTypedValue::Encode(std::vector<uint8_t>& bytes) const {
    const CTypeInfo& info = InfoOf(m_eType);
    uint8_t ab[8];
    switch (m_eType) {
        case typeText:
            bytes.insert(bytes.end(), m_strBytes.begin(), m_strBytes.end());
            bytes.push_back(0);
            return;
        case typeCounted:
            // The text ab becomes 02 00 00 00 61 62: the length counts bytes, and no 0 byte
            // follows.
            sorvel::StoreLittleEndian(ab, static_cast<uint32_t>(m_strBytes.size()));
            bytes.insert(bytes.end(), ab, ab + 4);
            bytes.insert(bytes.end(), m_strBytes.begin(), m_strBytes.end());
            return;
        case typeHex:
            bytes.insert(bytes.end(), m_strBytes.begin(), m_strBytes.end());
            return;
        default:
            // The low byte is stored first, so the first nWidth bytes are the narrow image: 300 as
            // u16 gives 2c 01.
            sorvel::StoreLittleEndian(ab, m_nNumber);
            bytes.insert(bytes.end(), ab, ab + info.nWidth);
            return;
    }
}

// *pnOffset is written just before a successful return, so a throw leaves it where the value
// starts.
std::string CTypedValue::Decode(const uint8_t* pb, size_t nSize, size_t* pnOffset) const {
    const CTypeInfo& info = InfoOf(m_eType);
    size_t nOffset = *pnOffset;
    // An offset past the end counts as no bytes left; the bare subtraction would wrap to a huge
    // size.
    size_t nLeft = nOffset <= nSize ? nSize - nOffset : 0;
    std::string strValue;
    switch (m_eType) {
        case typeText: {
            // With no bytes left pb may be null, as an empty vector's data can be, so memchr is
            // not called.
            const void* pEnd = nLeft != 0 ? std::memchr(pb + nOffset, 0, nLeft) : nullptr;
            if (pEnd == nullptr) {
                throw CToolError("the stream ends at byte " + std::to_string(nSize) +
                                 ": the text at byte " + std::to_string(nOffset) +
                                 " has no 0 byte before it");
            }
            size_t nLength =
                static_cast<size_t>(static_cast<const uint8_t*>(pEnd) - (pb + nOffset));
            // The 0 byte is left out of the text but stepped over: hi at offset 4 moves the offset
            // to 4 + 2 + 1 = 7.
            strValue.assign(reinterpret_cast<const char*>(pb + nOffset), nLength);
            *pnOffset = nOffset + nLength + 1;
            return strValue;
        }
        case typeCounted: {
            if (nLeft < 4) FailPastEnd("the length of a counted text", nOffset, 4, nSize);
            uint32_t nLength = sorvel::LoadLittleEndian<uint32_t>(pb + nOffset);
            // nLeft is at least 4 here, so the subtraction cannot wrap. With 10 bytes left, a
            // length of 6 fits and 7 does not.
            if (nLeft - 4 < nLength) {
                throw CToolError("the stream ends at byte " + std::to_string(nSize) +
                                 ": the counted text at byte " + std::to_string(nOffset) +
                                 " claims " + std::to_string(nLength) +
                                 " characters, which would end at byte " +
                                 std::to_string(nOffset + 4 + uint64_t{nLength}));
            }
            strValue.assign(reinterpret_cast<const char*>(pb + nOffset + 4), nLength);
            *pnOffset = nOffset + 4 + nLength;
            return strValue;
        }
        case typeHex: {
            if (nLeft < m_nNumber)
                FailPastEnd("hex", nOffset, static_cast<size_t>(m_nNumber), nSize);
            strValue = CTextForm::Hex(pb + nOffset, static_cast<size_t>(m_nNumber));
            *pnOffset = nOffset + static_cast<size_t>(m_nNumber);
            return strValue;
        }
        default: {
            if (nLeft < info.nWidth) FailPastEnd(info.pszName, nOffset, info.nWidth, nSize);
            uint64_t nValue = 0;
            for (uint32_t i = 0; i < info.nWidth; ++i)
                nValue |= uint64_t{pb[nOffset + i]} << (8 * i);
            *pnOffset = nOffset + info.nWidth;
            // The bytes f9 ff ff ff are put together as 4294967289, which the 32-bit casts turn
            // back into -7.
            if (m_eType == typeI32)
                return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(nValue)));
            return std::to_string(nValue);
        }
    }
}
