/*
 * Starts the running executable again with its standard output on a pipe, drains the pipe, then
 * judges the child by its exit status.
 */
#include "bench/ChildRun.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

extern char** environ;

bool CChildRun::Run(const std::vector<std::string>& args, std::string* pstrOutput) {
    pstrOutput->clear();
    std::string strSelf = std::filesystem::read_symlink("/proc/self/exe");
    // argv needs writable strings, and its pointers hold only while words is left unchanged.
    std::vector<std::string> words = args;
    std::vector<char*> argv = {strSelf.data()};
    for (std::string& strWord : words) argv.push_back(strWord.data());
    argv.push_back(nullptr);
    int aPipe[2];
    if (pipe(aPipe) != 0) {
        *pstrOutput = "cannot make a pipe for the child";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, aPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, aPipe[0]);
    pid_t pid = 0;
    int nSpawn = posix_spawn(&pid, strSelf.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before the reading starts, or read would never see the end of
    // the output.
    close(aPipe[1]);
    char acBuffer[256];
    ssize_t nRead;
    // Reading comes before waitpid because a child blocked on a full pipe would never exit.
    while (nSpawn == 0 && (nRead = read(aPipe[0], acBuffer, sizeof acBuffer)) > 0)
        pstrOutput->append(acBuffer, static_cast<size_t>(nRead));
    close(aPipe[0]);
    if (nSpawn != 0) {
        *pstrOutput = "cannot start the child";
        return false;
    }
    int nStatus = 0;
    // A child ended by a signal counts as failed.
    return waitpid(pid, &nStatus, 0) == pid && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
}
