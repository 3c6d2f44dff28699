/*
 * Loads the module when a command first asks for it, and turns a failed output stream into a
 * CToolError.
 */
#include "tools/commands/CommandContext.h"

#include <cerrno>
#include <cstring>

#include "tools/text/ToolError.h"

CCommandContext::~CCommandContext() = default;

const CModuleLoader& CCommandContext::Module() {
    if (!m_pLoader)
        m_pLoader = std::make_unique<CModuleLoader>(CModuleLoader::FindModule(m_strModuleOption));
    return *m_pLoader;
}

void CCommandContext::CheckOutput(bool bFlush, const std::string* pFile,
                                  const std::string& strAfter) const {
    if (bFlush) m_out.flush();
    // A stream stays failed once a write fails, so an earlier loss is caught here even without a
    // flush.
    if (m_out) return;
    const std::string strFault =
        std::string("cannot write to the output: ") + std::strerror(errno) + strAfter;
    if (pFile != nullptr) throw CToolError(*pFile, strFault);
    throw CToolError(strFault);
}
