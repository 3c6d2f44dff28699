// sorvel-view: the server of `sorvel view`, a program of its own so that only it links
// the HTTP library (CViewCommand runs it). It is not for users: `sorvel view` checks the
// arguments and hands them on as
//     sorvel-view --wait SECONDS --module PATH [--port N] [--open] -- FILE [OTHER]
// It prints the address as the one line of standard output and serves until SIGINT or
// SIGTERM (status 0); a failure is one line on standard error in the program sorvel's
// words, and status 1; arguments it was not given by `sorvel view`, status 2.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "tools/text/TextForm.h"
#include "tools/text/ToolError.h"
#include "tools/view/ViewSession.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// What `sorvel view` hands on.
class CViewArguments {
public:
    // Reads argv; false when it is not what `sorvel view` gives.
    bool Parse(int argc, char** argv);

    std::vector<std::string> m_paths;
    std::string m_strModuleOption;
    uint32_t m_nWaitSeconds = 0;
    int m_nPort = 0;
    bool m_bOpen = false;

private:
    // The decimal number pszText when it lies in [0, nMax].
    static bool Number(const char* pszText, unsigned long nMax, unsigned long& nValue);
};

bool CViewArguments::Number(const char* pszText, unsigned long nMax, unsigned long& nValue) {
    if (*pszText < '0' || *pszText > '9') return false;
    char* pszEnd = nullptr;
    errno = 0;
    nValue = std::strtoul(pszText, &pszEnd, 10);
    return errno == 0 && *pszEnd == '\0' && nValue <= nMax;
}

bool CViewArguments::Parse(int argc, char** argv) {
    bool bWait = false;
    bool bModule = false;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string strOption = argv[i];
        if (strOption == "--") break;
        if (strOption == "--open") {
            m_bOpen = true;
            continue;
        }
        if (i + 1 == argc) return false;
        const char* pszValue = argv[++i];
        unsigned long nValue = 0;
        if (strOption == "--wait" && Number(pszValue, UINT32_MAX, nValue)) {
            m_nWaitSeconds = static_cast<uint32_t>(nValue);
            bWait = true;
        } else if (strOption == "--port" && Number(pszValue, 65535, nValue)) {
            m_nPort = static_cast<int>(nValue);
        } else if (strOption == "--module") {
            m_strModuleOption = pszValue;
            bModule = true;
        } else {
            return false;
        }
    }
    for (++i; i < argc; ++i) m_paths.emplace_back(argv[i]);
    return bWait && bModule && !m_paths.empty() && m_paths.size() <= 2;
}

}  // namespace

int main(int argc, char** argv) {
    CViewArguments arguments;
    if (!arguments.Parse(argc, argv)) {
        std::cerr << "sorvel-view: run by `sorvel view`, not on its own" << std::endl;
        return kExitUsage;
    }
    try {
        CViewSession session(arguments.m_paths, arguments.m_nWaitSeconds,
                             arguments.m_strModuleOption);
        session.Serve(arguments.m_nPort, arguments.m_bOpen, [](const std::string& strAddress) {
            std::cout << strAddress << std::endl;
            if (!std::cout) {
                throw CToolError(std::string("cannot write to the output: ") +
                                 std::strerror(errno));
            }
        });
    } catch (const std::bad_alloc&) {
        std::cerr << "sorvel: out of memory" << std::endl;
        return kExitFailure;
    } catch (const std::exception& e) {
        std::cerr << "sorvel: " << CTextForm::OneLine(e.what()) << std::endl;
        return kExitFailure;
    }
    return 0;
}
