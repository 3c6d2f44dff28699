#include "tools/commands/ViewCommand.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

#include "host/HostError.h"
#include "host/LoadedLibrary.h"
#include "host/ModuleLoader.h"
#include "tools/commands/ArgumentCheck.h"
#include "tools/text/ToolError.h"
#include "tools/view/ViewSession.h"

void CViewCommand::Declare(CLI::App& command) {
    command.description(
        "Show store files in the browser: a page on 127.0.0.1 at an address with a token");
    command.add_option("FILE", m_strFile, "The store file")->required();
    command.add_option("OTHER", m_strOther, "A second store file, to compare");
    CArgumentCheck::AddNumber(
        &command, "--port", m_strPort, 0, 65535,
        "Listen on port N of 127.0.0.1 (0, the default: one the system picks)")
        ->type_name("N");
    command.add_flag("--open", m_bOpen, "Open the address with xdg-open");
}

int CViewCommand::Run(CCommandContext& context, CCommandLocks& /*locks*/) {
    std::string strViewer;
    try {
        strViewer = CLoadedLibrary::ProgramFolder() + CViewSession::kProgramBesideSorvel;
    } catch (const CHostError&) {
        throw CToolError("cannot find the program's own path to start sorvel-view");
    }
    // Options first, then the files after "--", so that no file name is read as one.
    std::vector<std::string> args = {"sorvel-view", "--wait",
                                     std::to_string(context.m_nWaitSeconds)};
    if (!m_strPort.empty()) {
        args.emplace_back("--port");
        args.push_back(std::to_string(CArgumentCheck::Number(m_strPort)));
    }
    if (m_bOpen) args.emplace_back("--open");
    // The module this program would load (--module, SORVEL_MODULE, or the one beside it),
    // named for the viewer, which lies in another folder; it is loaded there on first use.
    args.emplace_back("--module");
    args.push_back(CModuleLoader::FindModule(context.m_strModuleOption));
    args.emplace_back("--");
    args.push_back(m_strFile);
    if (!m_strOther.empty()) args.push_back(m_strOther);
    std::vector<char*> argv;
    for (std::string& strArg : args) argv.push_back(strArg.data());
    argv.push_back(nullptr);

    // What is still buffered would go with this process image.
    context.GetOut().flush();
    std::cerr.flush();
    ::execv(strViewer.c_str(), argv.data());
    throw CToolError(strViewer, std::string("cannot start the viewer: ") + std::strerror(errno));
}
