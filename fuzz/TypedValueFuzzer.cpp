// Fuzzes the sorvel program's typed values: the input's first line is an argument as
// the write and read commands take it ("u16:0x10", "text:hi", "hex:00ff", "counted",
// "hex:12"), the rest a stream's bytes.
//
// The fuzzer reads arguments by the program's rules on its own (a type name, a colon,
// a number in decimal or 0x-hex within the type's range, a text without 0 bytes, pairs
// of hex digits), and the program must accept exactly what those rules accept. As a
// value to write, a rejected argument must raise a CToolError of one line that quotes
// it; an accepted one must encode to the image of that very value, which the same type
// decodes back, whole, to that value again. As a type to read, it must be
// rejected the same way or decode the bytes value after value, each time moving forward
// within them and giving a value that parses and encodes back to exactly the bytes it
// was decoded from, until the bytes end or a CToolError says where they do. Nothing else
// may come out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/model/Finding.h"
#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"
#include "tools/text/TypedValue.h"

namespace {

// A number as the program's rules read it: decimal, or hex after 0x or 0X; false when it
// is none or does not fit in 64 bits.
bool ReadNumber(const std::string& strText, uint64_t* pnValue) {
    size_t i = 0;
    uint64_t nBase = 10;
    if (strText.size() > 2 && strText[0] == '0' && (strText[1] == 'x' || strText[1] == 'X')) {
        nBase = 16;
        i = 2;
    }
    if (i == strText.size()) return false;
    unsigned __int128 nValue = 0;
    for (; i < strText.size(); ++i) {
        char c = strText[i];
        int nDigit = c >= '0' && c <= '9'                  ? c - '0'
                     : nBase == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                     : nBase == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                           : -1;
        if (nDigit < 0) return false;
        nValue = nValue * nBase + static_cast<unsigned>(nDigit);
        if (nValue > UINT64_MAX) return false;
    }
    *pnValue = static_cast<uint64_t>(nValue);
    return true;
}

// The bytes that the argument "type:value" stands for by the program's rules, or false
// when the rules reject it.
bool ExpectedImage(const std::string& strArgument, std::vector<uint8_t>* pBytes) {
    size_t nColon = strArgument.find(':');
    if (nColon == std::string::npos) return false;
    std::string strType = strArgument.substr(0, nColon);
    std::string strValue = strArgument.substr(nColon + 1);
    auto little = [pBytes](uint64_t n, unsigned nWidth) {
        for (unsigned i = 0; i < nWidth; ++i) pBytes->push_back(static_cast<uint8_t>(n >> (8 * i)));
    };
    if (strType == "text" || strType == "counted") {
        if (strValue.find('\0') != std::string::npos) return false;
        if (strType == "counted") little(strValue.size(), 4);
        pBytes->insert(pBytes->end(), strValue.begin(), strValue.end());
        if (strType == "text") pBytes->push_back(0);
        return true;
    }
    if (strType == "hex") {
        if (strValue.size() % 2 != 0) return false;
        for (size_t i = 0; i < strValue.size(); i += 2) {
            uint64_t n;
            if (!ReadNumber("0x" + strValue.substr(i, 2), &n)) return false;
            pBytes->push_back(static_cast<uint8_t>(n));
        }
        return true;
    }
    uint64_t n;
    if (strType == "i32") {
        bool bNegative = !strValue.empty() && strValue[0] == '-';
        if (!ReadNumber(bNegative ? strValue.substr(1) : strValue, &n) ||
            n > (bNegative ? 0x80000000u : 0x7FFFFFFFu))
            return false;
        little(bNegative ? 0 - n : n, 4);
        return true;
    }
    const unsigned anWidths[] = {1, 2, 4, 8};
    const char* const apszTypes[] = {"u8", "u16", "u32", "u64"};
    for (int i = 0; i < 4; ++i) {
        if (strType != apszTypes[i]) continue;
        if (!ReadNumber(strValue, &n) || (anWidths[i] < 8 && n >> (8 * anWidths[i]) != 0))
            return false;
        little(n, anWidths[i]);
        return true;
    }
    return false;
}

// Whether the program's rules take the argument as a type to read.
bool IsReadType(const std::string& strArgument) {
    if (strArgument.compare(0, 4, "hex:") == 0) {
        uint64_t n;
        return ReadNumber(strArgument.substr(4), &n) && n <= 0x7FFFFFFFu;
    }
    for (const char* pszType : {"u8", "u16", "u32", "u64", "i32", "text", "counted"})
        if (strArgument == pszType) return true;
    return false;
}

const char* TypeName(CTypedValue::EType eType) {
    static const char* const apszNames[] = {"u8",  "u16",  "u32",     "u64",
                                            "i32", "text", "counted", "hex"};
    return apszNames[eType];
}

void CheckRejection(const CToolError& e, const std::string& strArgument) {
    std::string strWhat = e.what();
    std::string strPrefix = CTextForm::Quoted(strArgument) + ": ";
    if (strWhat.compare(0, strPrefix.size(), strPrefix) != 0 ||
        strWhat.find('\n') != std::string::npos)
        ReportFinding("the rejection of an argument is not one line quoting it: " + strWhat);
}

// The value as the write command would take it again, or false for a counted text with
// a 0 byte, which no argument can carry.
bool ArgumentOf(CTypedValue::EType eType, const std::string& strValue, std::string* pstrArgument) {
    if (eType == CTypedValue::typeCounted && strValue.find('\0') != std::string::npos) return false;
    *pstrArgument = std::string(TypeName(eType)) + ":" + strValue;
    return true;
}

std::vector<uint8_t> EncodeArgument(const std::string& strArgument) {
    std::vector<uint8_t> bytes;
    try {
        CTypedValue::Parse(strArgument).Encode(bytes);
    } catch (const CToolError& e) {
        ReportFinding("a decoded value does not parse again: " + std::string(e.what()));
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t nSize) {
    const char* pch = reinterpret_cast<const char*>(pb);
    std::string strInput(pch, nSize);
    size_t nLine = strInput.find('\n');
    std::string strArgument = strInput.substr(0, nLine);
    std::vector<uint8_t> stream;
    if (nLine != std::string::npos) stream.assign(pb + nLine + 1, pb + nSize);

    // A value to write.
    std::vector<uint8_t> expected;
    bool bValid = ExpectedImage(strArgument, &expected);
    try {
        CTypedValue value = CTypedValue::Parse(strArgument);
        std::vector<uint8_t> bytes;
        value.Encode(bytes);
        if (!bValid) ReportFinding("the value " + CTextForm::Quoted(strArgument) + " is accepted");
        if (bytes != expected)
            ReportFinding("the value " + CTextForm::Quoted(strArgument) + " encodes otherwise");
        CTypedValue::EType eType = value.GetType();
        std::string strType =
            eType == CTypedValue::typeHex ? "hex:" + std::to_string(bytes.size()) : TypeName(eType);
        size_t nOffset = 0;
        std::string strDecoded;
        try {
            strDecoded =
                CTypedValue::ParseType(strType).Decode(bytes.data(), bytes.size(), &nOffset);
        } catch (const CToolError& e) {
            ReportFinding("the encoding of " + strArgument + " does not decode: " + e.what());
        }
        if (nOffset != bytes.size())
            ReportFinding("the encoding of " + strArgument + " does not decode whole");
        std::string strAgain;
        if (ArgumentOf(eType, strDecoded, &strAgain) && EncodeArgument(strAgain) != bytes)
            ReportFinding(strArgument + " decodes to " + strAgain + ", which encodes otherwise");
    } catch (const CToolError& e) {
        if (bValid)
            ReportFinding("the value " + CTextForm::Quoted(strArgument) +
                          " is rejected: " + e.what());
        CheckRejection(e, strArgument);
    }

    // A type to read, over the stream's bytes.
    bool bReadType = IsReadType(strArgument);
    try {
        CTypedValue type = CTypedValue::ParseType(strArgument);
        if (!bReadType)
            ReportFinding("the type " + CTextForm::Quoted(strArgument) + " is accepted");
        size_t nOffset = 0;
        for (int i = 0; i < 64 && nOffset < stream.size(); ++i) {
            size_t nBefore = nOffset;
            std::string strValue;
            try {
                strValue = type.Decode(stream.data(), stream.size(), &nOffset);
            } catch (const CToolError& e) {
                if (std::string(e.what()).find('\n') != std::string::npos)
                    ReportFinding("a decoding fault is not one line: " + std::string(e.what()));
                break;
            }
            if (nOffset < nBefore || nOffset > stream.size())
                ReportFinding("decoding moved from byte " + std::to_string(nBefore) + " to " +
                              std::to_string(nOffset));
            std::vector<uint8_t> slice(stream.begin() + static_cast<std::ptrdiff_t>(nBefore),
                                       stream.begin() + static_cast<std::ptrdiff_t>(nOffset));
            std::string strAgain;
            if (ArgumentOf(type.GetType(), strValue, &strAgain) &&
                EncodeArgument(strAgain) != slice)
                ReportFinding("the value " + strAgain + " decoded at byte " +
                              std::to_string(nBefore) +
                              " encodes to other bytes than it came from");
            if (nOffset == nBefore) break;
        }
    } catch (const CToolError& e) {
        if (bReadType)
            ReportFinding("the type " + CTextForm::Quoted(strArgument) +
                          " is rejected: " + e.what());
        CheckRejection(e, strArgument);
    }
    return 0;
}
