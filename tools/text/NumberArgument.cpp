/*
 * Turns a command-line argument into an integer within given bounds. ParseMagnitude() reads the
 * digits without a sign; ParseUnsigned() and Parse() then apply the bounds, and Parse() also the
 * sign. Both store a result only when they return ok. Check() runs Parse() and words its failure
 * as a message.
 */
#include "tools/text/NumberArgument.h"

#include "tools/text/TextForm.h"

namespace {

// Letters are decoded whatever the base, and the last line then refuses digits too large for it:
// 'a' is 10, which base 16 takes and base 10 does not.
int DigitValue(char c, unsigned nBase) {
    int nDigit = -1;
    if (c >= '0' && c <= '9') nDigit = c - '0';
    if (c >= 'a' && c <= 'f') nDigit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') nDigit = c - 'A' + 10;
    return nDigit < static_cast<int>(nBase) ? nDigit : -1;
}

// The magnitude of strText from nStart on; outOfRange when it exceeds 64 bits.
CNumberArgument::EParse ParseMagnitude(const std::string& strText, size_t nStart,
                                       uint64_t* pnValue) {
    size_t i = nStart;
    unsigned nBase = 10;
    if (strText.size() > i + 1 && strText[i] == '0' &&
        (strText[i + 1] == 'x' || strText[i + 1] == 'X')) {
        nBase = 16;
        i += 2;
    }
    // Catches an empty text, a lone "-" and a bare "0x", none of which has a digit.
    if (i == strText.size()) return CNumberArgument::EParse::notNumber;
    uint64_t nValue = 0;
    bool bTooLarge = false;
    for (; i < strText.size(); ++i) {
        int nDigit = DigitValue(strText[i], nBase);
        if (nDigit < 0) return CNumberArgument::EParse::notNumber;
        // Tested before the multiplication, which would wrap. For 18446744073709551616 the value
        // before the last digit is 1844674407370955161, above the limit of 1844674407370955160.
        // The loop still goes on, so that a bad character later in the text makes it notNumber
        // rather than outOfRange.
        if (nValue > (UINT64_MAX - static_cast<unsigned>(nDigit)) / nBase) bTooLarge = true;
        nValue = nValue * nBase + static_cast<unsigned>(nDigit);
    }
    *pnValue = nValue;
    return bTooLarge ? CNumberArgument::EParse::outOfRange : CNumberArgument::EParse::ok;
}

}  // namespace

CNumberArgument::EParse CNumberArgument::ParseUnsigned(const std::string& strText, uint64_t nMax,
                                                       uint64_t* pnValue) {
    uint64_t nValue = 0;
    EParse eParse = ParseMagnitude(strText, 0, &nValue);
    if (eParse != EParse::ok) return eParse;
    if (nValue > nMax) return EParse::outOfRange;
    *pnValue = nValue;
    return EParse::ok;
}

CNumberArgument::EParse CNumberArgument::Parse(const std::string& strText, int64_t nMin,
                                               int64_t nMax, int64_t* pnValue) {
    bool bNegative = !strText.empty() && strText[0] == '-';
    // A sign where no negative value is allowed makes the text no number of the range.
    if (bNegative && nMin >= 0) return EParse::notNumber;
    uint64_t nMagnitude = 0;
    // The sign is skipped only once, so "--5" is no number, while "-0x10" gives -16.
    EParse eParse = ParseMagnitude(strText, bNegative ? 1 : 0, &nMagnitude);
    if (eParse != EParse::ok) return eParse;
    int64_t nValue;
    if (bNegative) {
        // The negative side reaches one further than the positive: a magnitude of 2^63 is
        // INT64_MIN, which cannot be made by negating an int64_t and so is named directly.
        if (nMagnitude > uint64_t{1} << 63) return EParse::outOfRange;
        nValue = nMagnitude == uint64_t{1} << 63 ? INT64_MIN : -static_cast<int64_t>(nMagnitude);
    } else {
        if (nMagnitude > static_cast<uint64_t>(INT64_MAX)) return EParse::outOfRange;
        nValue = static_cast<int64_t>(nMagnitude);
    }
    if (nValue < nMin || nValue > nMax) return EParse::outOfRange;
    *pnValue = nValue;
    return EParse::ok;
}

// An empty result means that the text is a number in the range.
std::string CNumberArgument::Check(const std::string& strText, int64_t nMin, int64_t nMax) {
    int64_t nValue;
    switch (Parse(strText, nMin, nMax, &nValue)) {
        case EParse::ok:
            return "";
        case EParse::notNumber:
            return CTextForm::Quoted(strText) + " is not a " +
                   (nMin >= 0 ? "number 0 or more" : "number") +
                   " (a whole decimal number, or 0x and hex digits)";
        case EParse::outOfRange:
            break;
    }
    return CTextForm::Escaped(strText.data(), strText.size()) + " is out of range (" +
           std::to_string(nMin) + " to " + std::to_string(nMax) + ")";
}
