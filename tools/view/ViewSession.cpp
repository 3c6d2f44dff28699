#include "tools/view/ViewSession.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>
#include <utility>

#include "tools/text/ToolError.h"
#include "tools/view/ViewError.h"
#include "tools/view/ViewServer.h"

extern char** environ;

namespace {

// The signals the session waits for; SIGPIPE is blocked but not waited for.
sigset_t WaitedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGCHLD);
    sigaddset(&set, SIGUSR1);
    return set;
}

// Blocks the signals the session takes itself in the calling thread and in the threads it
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

CViewSession::CViewSession(std::vector<std::string> paths, uint32_t nWaitSeconds,
                           std::string strModuleOption)
    : m_files(std::move(paths), nWaitSeconds, std::move(strModuleOption)) {
    // A file that cannot be read now is the program's failure; one that is read later,
    // a request's.
    for (size_t i = 0; i < m_files.GetCount(); ++i) {
        try {
            m_files.Read(i);
        } catch (const CViewError& e) {
            throw CToolError(e.what());
        }
    }
}

std::string CViewSession::FindProgram(const std::string& strName) {
    const char* pszPath = std::getenv("PATH");
    const std::string strPath = pszPath != nullptr ? pszPath : "/usr/bin:/bin";
    size_t nStart = 0;
    for (;;) {
        size_t nEnd = strPath.find(':', nStart);
        std::string strFolder = strPath.substr(nStart, nEnd - nStart);
        std::string strCandidate = (strFolder.empty() ? "." : strFolder) + "/" + strName;
        struct stat st = {};
        if (::stat(strCandidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(strCandidate.c_str(), X_OK) == 0)
            return strCandidate;
        if (nEnd == std::string::npos) return std::string();
        nStart = nEnd + 1;
    }
}

void CViewSession::Open(const std::string& strAddress) {
    // Looked for first, so that a system without it is told whether or not the spawn
    // could say so (a spawn that forks tells the exec's failure to no one).
    std::string strProgram = FindProgram("xdg-open");
    if (strProgram.empty()) {
        std::cerr << "sorvel: view: there is no xdg-open to open the address; open it yourself"
                  << std::endl;
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is the address's alone.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with the program's usual signals, not the session's mask.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::string strArgument0 = "xdg-open";
    std::vector<char*> argv = {strArgument0.data(), const_cast<char*>(strAddress.c_str()), nullptr};
    pid_t nChild = 0;
    int nError =
        posix_spawn(&nChild, strProgram.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (nError != 0) {
        std::cerr << "sorvel: view: cannot start xdg-open (" << std::strerror(nError)
                  << "); open the address yourself" << std::endl;
    }
}

void CViewSession::Serve(int nPort, bool bOpen,
                         const std::function<void(const std::string&)>& announce) {
    CSignalMask mask;
    CViewServer server(m_files, CViewToken());
    server.Bind(nPort);
    announce(server.GetAddress());
    const pthread_t hMain = pthread_self();
    bool bServed = true;
    std::thread serving([&] {
        bServed = server.Serve();
        // Wakes the waiting thread when the server ends on its own.
        pthread_kill(hMain, SIGUSR1);
    });
    if (bOpen) Open(server.GetAddress());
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
}
