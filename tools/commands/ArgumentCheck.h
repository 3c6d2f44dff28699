// CArgumentCheck: how the commands declare arguments that are checked while they are
// parsed, so that a fault in any argument is a usage error before a file is opened.
//
// A number is kept as text while parsing and checked by CNumberArgument (CLI11's own
// conversion would take "" for 0 and wrap "-1" around); Number() reads it afterwards. A
// typed value or type is checked with the parser of CTypedValue that will read it.
#ifndef SORVEL_TOOLS_COMMANDS_ARGUMENTCHECK_H
#define SORVEL_TOOLS_COMMANDS_ARGUMENTCHECK_H

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "tools/text/TypedValue.h"

class CArgumentCheck {
public:
    CArgumentCheck() = delete;

    // A number option or argument from nMin to nMax, kept as text in strText.
    static CLI::Option* AddNumber(CLI::App* pApp, const std::string& strName, std::string& strText,
                                  int64_t nMin, int64_t nMax, const std::string& strHelp);
    // The value of a number that AddNumber checked.
    static int64_t Number(const std::string& strText);
    // A typed value (write's VALUE) or type (read's TYPE), checked with parse; a fault is
    // a usage error that names the argument.
    static CLI::Option* CheckTyped(CLI::Option* pOption, CTypedValue (*parse)(const std::string&));
};

#endif  // SORVEL_TOOLS_COMMANDS_ARGUMENTCHECK_H
