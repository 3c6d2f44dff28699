#include "tools/commands/ViewCommand.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "tools/commands/ArgumentCheck.h"
#include "tools/text/ToolError.h"
#include "tools/view/ViewError.h"
#include "tools/view/ViewFiles.h"
#include "tools/view/ViewServer.h"

extern char** environ;

namespace {

// The signals the command waits for; SIGPIPE is blocked but not waited for.
sigset_t WaitedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGCHLD);
    sigaddset(&set, SIGUSR1);
    return set;
}

// Blocks the signals the command takes itself in the calling thread and in the threads it
// starts, and restores the mask the program had when it goes.
class CSignalMask {
public:
    CSignalMask() {
        sigset_t set = WaitedSignals();
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, &m_old);
    }
    ~CSignalMask() {
        // A signal that came after the last wait is taken here, not by its default action.
        sigset_t set = WaitedSignals();
        timespec zero = {0, 0};
        while (sigtimedwait(&set, nullptr, &zero) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    CSignalMask(const CSignalMask&) = delete;
    CSignalMask& operator=(const CSignalMask&) = delete;

private:
    sigset_t m_old;
};

}  // namespace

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

void CViewCommand::Open(const std::string& strAddress) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is the address's alone.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with the program's usual signals, not the command's mask.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::string strProgram = "xdg-open";
    std::vector<char*> argv = {strProgram.data(), const_cast<char*>(strAddress.c_str()), nullptr};
    pid_t nChild = 0;
    int nError = posix_spawnp(&nChild, "xdg-open", &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (nError != 0) {
        std::cerr << "sorvel: view: cannot start xdg-open (" << std::strerror(nError)
                  << "); open the address yourself" << std::endl;
    }
}

int CViewCommand::Run(CCommandContext& context, CCommandLocks& /*locks*/) {
    std::vector<std::string> paths = {m_strFile};
    if (!m_strOther.empty()) paths.push_back(m_strOther);
    CViewFiles files(paths, context.m_nWaitSeconds, context.m_strModuleOption);
    // A file that cannot be read now is the command's failure; one that is read later,
    // a request's.
    for (size_t i = 0; i < files.GetCount(); ++i) {
        try {
            files.Read(i);
        } catch (const CViewError& e) {
            throw CToolError(e.what());
        }
    }
    CSignalMask mask;
    CViewServer server(files, CViewToken());
    server.Bind(m_strPort.empty() ? 0 : static_cast<int>(CArgumentCheck::Number(m_strPort)));
    context.GetOut() << server.GetAddress() << std::endl;
    context.CheckOutput(true);

    const pthread_t hMain = pthread_self();
    bool bServed = true;
    std::thread serving([&] {
        bServed = server.Serve();
        // Wakes the command when the server ends on its own.
        pthread_kill(hMain, SIGUSR1);
    });
    if (m_bOpen) Open(server.GetAddress());
    const sigset_t waited = WaitedSignals();
    bool bStopped = false;
    for (;;) {
        int nSignal = 0;
        if (sigwait(&waited, &nSignal) != 0) continue;
        if (nSignal == SIGCHLD) {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            continue;
        }
        if (nSignal == SIGUSR1) break;
        // SIGINT or SIGTERM; the server thread's signal follows once it is done.
        if (!bStopped) server.Stop();
        bStopped = true;
    }
    serving.join();
    if (!bStopped && !bServed) throw CToolError("the server stopped: cannot accept connections");
    return 0;
}
