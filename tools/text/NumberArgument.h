// CNumberArgument: how the sorvel program reads every number given on its command line
// (--at N, a new version, the numbers of typed values and of hex:N).
//
// A number is a whole decimal number or 0x (or 0X) and hex digits, with a leading minus
// sign only where the range holds negative values, and nothing before or after it: no
// blank, no plus sign, no empty text. It must fit the range it is read for. Faults are
// told in words that name the text as given, for the caller to put after the argument's
// name.
#ifndef SORVEL_TOOLS_TEXT_NUMBERARGUMENT_H
#define SORVEL_TOOLS_TEXT_NUMBERARGUMENT_H

#include <cstdint>
#include <string>

class CNumberArgument {
public:
    CNumberArgument() = delete;

    enum class EParse { ok, notNumber, outOfRange };

    // Reads strText into *pnValue when it is a number from nMin to nMax. A text that is
    // a number beyond 64 bits is outOfRange, not notNumber.
    static EParse Parse(const std::string& strText, int64_t nMin, int64_t nMax, int64_t* pnValue);
    // The same for a number without sign up to nMax, for the full range of 64 bits.
    static EParse ParseUnsigned(const std::string& strText, uint64_t nMax, uint64_t* pnValue);

    // "" when strText is a number from nMin to nMax; else why not:
    // "'' is not a number (a whole decimal number, or 0x and hex digits)",
    // "3000000000 is out of range (0 to 2147483647)".
    static std::string Check(const std::string& strText, int64_t nMin, int64_t nMax);
};

#endif  // SORVEL_TOOLS_TEXT_NUMBERARGUMENT_H
