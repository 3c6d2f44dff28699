/*
 * Hangs checks on CLI11 options. CLI11 runs them while parsing and takes an empty string as a
 * pass, other text as the usage error's words.
 */
#include "tools/commands/ArgumentCheck.h"

#include "tools/text/NumberArgument.h"
#include "tools/text/ToolError.h"

CLI::Option* CArgumentCheck::AddNumber(CLI::App* pApp, const std::string& strName,
                                       std::string& strText, int64_t nMin, int64_t nMax,
                                       const std::string& strHelp) {
    // The bounds are captured by value because the check runs after this call has returned.
    return pApp->add_option(strName, strText, strHelp)
        ->check([nMin,
                 nMax](const std::string& str) { return CNumberArgument::Check(str, nMin, nMax); },
                "", "");
}

int64_t CArgumentCheck::Number(const std::string& strText) {
    int64_t nValue = 0;
    // The result is ignored, so strText must have passed AddNumber()'s check.
    CNumberArgument::Parse(strText, INT64_MIN, INT64_MAX, &nValue);
    return nValue;
}

CLI::Option* CArgumentCheck::CheckTyped(CLI::Option* pOption,
                                        CTypedValue (*parse)(const std::string&)) {
    return pOption->check(
        [parse](const std::string& str) {
            try {
                // Only the exception matters; the parsed value is dropped.
                parse(str);
            } catch (const CToolError& e) {
                return std::string(e.what());
            }
            return std::string();
        },
        "", "");
}
