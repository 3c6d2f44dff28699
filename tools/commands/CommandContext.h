// CCommandContext: what every command of the program is given by the runner: its output,
// progress bars, standard input, the program's options, the module, and what it is doing.
//
// The runner makes one context, binds the program's options to it before parsing
// (--module, --wait, --keep-later, --split-links) and hands it to the command it runs.
// The module is loaded on first use and kept until the context goes. What the command is
// doing (SetDoing) is the runner's words for memory that runs out: "FILE: out of memory
// while DOING".
#ifndef SORVEL_TOOLS_COMMANDS_COMMANDCONTEXT_H
#define SORVEL_TOOLS_COMMANDS_COMMANDCONTEXT_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "host/ModuleLoader.h"
#include "sorvel/FileLock.h"

namespace CLI {
class App;
}  // namespace CLI

class CCommandContext {
public:
    // pProgress receives progress bars (standard error on a terminal), or null; hInput is
    // where put reads "-" from. REQUIRES: out and *pProgress outlive the context.
    CCommandContext(std::ostream& out, std::ostream* pProgress, int hInput) noexcept
        : m_out(out), m_pProgress(pProgress), m_hInput(hInput) {}
    ~CCommandContext();
    CCommandContext(const CCommandContext&) = delete;
    CCommandContext& operator=(const CCommandContext&) = delete;

    std::ostream& GetOut() const noexcept { return m_out; }
    std::ostream* GetProgress() const noexcept { return m_pProgress; }
    int GetInput() const noexcept { return m_hInput; }

    // The program's options, as parsed (the runner binds them).
    std::string m_strModuleOption;                             // --module, or ""
    uint32_t m_nWaitSeconds = CFileLock::kDefaultWaitSeconds;  // --wait
    bool m_bKeepLater = false;                                 // --keep-later
    bool m_bSplitLinks = false;                                // --split-links
    const CLI::App* m_pProgram = nullptr;  // the program's parser, for help; not owned

    // The module that --module names, loaded on first use.
    const CModuleLoader& Module();

    // The file a command works on and what it is doing, for a line about memory.
    void SetDoing(const std::string& strFile, const std::string& strDoing) {
        m_strDoingFile = strFile;
        m_strDoing = strDoing;
    }
    void SetDoing(const std::string& strDoing) { m_strDoing = strDoing; }
    const std::string& GetDoingFile() const noexcept { return m_strDoingFile; }
    const std::string& GetDoing() const noexcept { return m_strDoing; }

    // Raises "cannot write to the output: WHY" and strAfter, escaped path first when one
    // is given, when what went to the output could not all be written; with bFlush, once
    // all of it has been handed on.
    void CheckOutput(bool bFlush, const std::string* pFile = nullptr,
                     const std::string& strAfter = std::string()) const;

private:
    std::ostream& m_out;
    std::ostream* m_pProgress;                 // not owned
    int m_hInput;                              // not owned
    std::unique_ptr<CModuleLoader> m_pLoader;  // the module, once loaded
    std::string m_strDoingFile;                // the file the work is on, or ""
    std::string m_strDoing;                    // what is being done to it
};

#endif  // SORVEL_TOOLS_COMMANDS_COMMANDCONTEXT_H
