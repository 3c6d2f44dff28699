/*
 * Starts a program with posix_spawn, feeds its input and collects its output in a single poll
 * loop, then reaps it. The setters only store options, which Run reads without changing them, so
 * one runner can run several times. Trouble in setting up or starting throws std::runtime_error,
 * while a program that fails is reported through the result.
 */
#include "tests/tools/ProgramRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/Pipe.h"

extern char** environ;

namespace {

// Reads errno, so call it before anything else can change that.
void Fail(const char* pszWhat) {
    throw std::runtime_error(std::string(pszWhat) + ": " + std::strerror(errno));
}

// Monotonic, so setting the system clock does not move a deadline.
double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

std::string CProgramResult::Describe() const {
    // The time limit is tested first because a program killed for it usually has a signal set too.
    std::string str = m_bTimedOut      ? "timed out"
                      : m_nSignal != 0 ? "signal " + std::to_string(m_nSignal)
                                       : "exit " + std::to_string(m_nExitCode);
    return str + "\n--- stdout:\n" + m_strOut.substr(0, 4000) + "\n--- stderr:\n" +
           m_strErr.substr(0, 4000);
}

CProgramRunner& CProgramRunner::SetEnvironment(std::vector<std::string> environment) {
    m_environment = std::move(environment);
    return *this;
}

CProgramRunner& CProgramRunner::SetVariable(const std::string& strName,
                                            const std::string& strValue) {
    m_variables.emplace_back(strName, strValue);
    return *this;
}

CProgramRunner& CProgramRunner::RemoveVariable(const std::string& strName) {
    m_removed.push_back(strName);
    return *this;
}

CProgramRunner& CProgramRunner::SetInput(std::string strInput) {
    m_strInput = std::move(strInput);
    return *this;
}

CProgramRunner& CProgramRunner::SetErrorToTerminal(bool bTerminal) {
    m_bErrorToTerminal = bTerminal;
    return *this;
}

CProgramRunner& CProgramRunner::SetTimeLimit(int nSeconds) {
    m_nTimeLimit = nSeconds;
    return *this;
}

// Removals go first, so a variable both removed and set ends up set, and the later of two settings
// of one name wins.
std::vector<std::string> CProgramRunner::Environment() const {
    std::vector<std::string> environment;
    if (m_environment) {
        environment = *m_environment;
    } else {
        for (char** pp = environ; *pp != nullptr; ++pp) environment.emplace_back(*pp);
    }
    auto Remove = [&](const std::string& strName) {
        // The "=" keeps longer names apart: removing "TMP" leaves "TMPDIR=/x" in place.
        std::string strPrefix = strName + "=";
        for (auto it = environment.begin(); it != environment.end();) {
            it = it->compare(0, strPrefix.size(), strPrefix) == 0 ? environment.erase(it) : it + 1;
        }
    };
    for (const std::string& strName : m_removed) Remove(strName);
    for (const auto& variable : m_variables) {
        Remove(variable.first);
        environment.push_back(variable.first + "=" + variable.second);
    }
    return environment;
}

CProgramResult CProgramRunner::Run(const std::vector<std::string>& args) const {
    CPipe in, out, err;
    int hTerminal = -1, hTerminalSide = -1;
    if (m_bErrorToTerminal) {
        // O_NOCTTY keeps this from becoming the test's controlling terminal, and O_CLOEXEC keeps
        // the descriptor out of the program.
        hTerminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (hTerminal < 0 || ::grantpt(hTerminal) != 0 || ::unlockpt(hTerminal) != 0)
            Fail("posix_openpt");
        hTerminalSide = ::open(::ptsname(hTerminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (hTerminalSide < 0) Fail("open the terminal's side");
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.GetRead(), 0);
    posix_spawn_file_actions_adddup2(&actions, out.GetWrite(), 1);
    posix_spawn_file_actions_adddup2(&actions, m_bErrorToTerminal ? hTerminalSide : err.GetWrite(),
                                     2);

    std::vector<std::string> argStrings;
    argStrings.push_back(m_strProgram);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv and envp point into the string vectors, which must neither grow nor go away before the
    // spawn.
    for (std::string& str : argStrings) argv.push_back(&str[0]);
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = Environment();
    std::vector<char*> envp;
    for (std::string& str : envStrings) envp.push_back(&str[0]);
    envp.push_back(nullptr);

    pid_t pid;
    int nSpawn =
        ::posix_spawn(&pid, m_strProgram.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (nSpawn != 0) {
        // posix_spawn returns its error instead of setting errno, which is where Fail looks.
        errno = nSpawn;
        Fail(("posix_spawn " + m_strProgram).c_str());
    }
    // The program holds its own copies of these ends. While ours stayed open, its output would
    // never reach end of file, and a write to input nobody reads would not fail.
    in.CloseRead();
    out.CloseWrite();
    err.CloseWrite();
    if (hTerminalSide >= 0) ::close(hTerminalSide);

    CProgramResult result;
    size_t nWritten = 0;
    // With no input the program meets end of file at once. Otherwise writes must not block: the
    // program could be stuck on a full output pipe that only the loop below empties.
    if (m_strInput.empty())
        in.CloseWrite();
    else
        ::fcntl(in.GetWrite(), F_SETFL, O_NONBLOCK);
    int hErr = m_bErrorToTerminal ? hTerminal : err.GetRead();
    bool bOutOpen = true, bErrOpen = true;
    double dDeadline = Now() + m_nTimeLimit;
    char ach[65536];
    // A broken pipe on the input (the program did not read it all) must not kill us.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    while (bOutOpen || bErrOpen) {
        pollfd afd[3];
        int nFds = 0;
        if (bOutOpen) afd[nFds++] = {out.GetRead(), POLLIN, 0};
        if (bErrOpen) afd[nFds++] = {hErr, POLLIN, 0};
        if (in.GetWrite() >= 0) afd[nFds++] = {in.GetWrite(), POLLOUT, 0};
        int nTimeout = -1;
        if (m_nTimeLimit > 0) {
            double dLeft = dDeadline - Now();
            if (dLeft <= 0) {
                result.m_bTimedOut = true;
                ::kill(pid, SIGKILL);
                // What was read so far stays in the result, and the killed program is still reaped
                // below.
                break;
            }
            // Rounded up: with 0.0004 s left the product cuts to 0, and a timeout of 0 would make
            // the loop spin until the deadline.
            nTimeout = static_cast<int>(dLeft * 1000) + 1;
        }
        int nReady = ::poll(afd, static_cast<nfds_t>(nFds), nTimeout);
        if (nReady < 0 && errno == EINTR) continue;
        if (nReady < 0) Fail("poll");
        for (int i = 0; i < nFds; ++i) {
            // Any event leads to a read or write, not just POLLIN or POLLOUT: a closed pipe may
            // report only POLLHUP, and the read then finds the end.
            if (afd[i].revents == 0) continue;
            if (afd[i].fd == in.GetWrite()) {
                ssize_t n = ::write(in.GetWrite(), m_strInput.data() + nWritten,
                                    m_strInput.size() - nWritten);
                if (n > 0) nWritten += static_cast<size_t>(n);
                // An error other than a full pipe, such as EPIPE from a program that stopped
                // reading, drops the rest of the input without failing the run.
                if (n < 0 && errno != EAGAIN) nWritten = m_strInput.size();
                if (nWritten == m_strInput.size()) in.CloseWrite();
                continue;
            }
            ssize_t n = ::read(afd[i].fd, ach, sizeof ach);
            if (n > 0) {
                (afd[i].fd == out.GetRead() ? result.m_strOut : result.m_strErr)
                    .append(ach, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // A terminal whose other side has closed reads as an error (EIO).
                (afd[i].fd == out.GetRead() ? bOutOpen : bErrOpen) = false;
            }
        }
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
    // The loop ends once both outputs close, perhaps with input still unsent. A program still
    // reading needs this end of file, or the wait below could last forever.
    in.CloseWrite();
    if (hTerminal >= 0) ::close(hTerminal);

    int nStatus = 0;
    rusage usage = {};
    // wait4 and not waitpid, because it also gives the resource usage of this one child.
    while (::wait4(pid, &nStatus, 0, &usage) < 0 && errno == EINTR) {
    }
    result.m_nMaxRssKiB = usage.ru_maxrss;
    if (WIFEXITED(nStatus)) result.m_nExitCode = WEXITSTATUS(nStatus);
    if (WIFSIGNALED(nStatus)) result.m_nSignal = WTERMSIG(nStatus);
    return result;
}
