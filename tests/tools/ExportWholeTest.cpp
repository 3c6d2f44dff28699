// sorvel export appears whole or not at all: killed (SIGKILL, SIGINT, SIGTERM, SIGHUP) at
// any byte, stopped by a full disk, or met by something that appears at DIR meanwhile, it
// leaves DIR absent (or the empty folder it was) or whole, never a folder that import
// would take for another store; what a killed export leaves beside DIR, the next export
// into DIR removes, and only that. The export runs in the background, watched through
// inotify, its end seen through a pipe it holds: nothing here waits for a time.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/tools/CliFixture.h"

extern char** environ;

namespace {

// The program started in the background on arguments, with standard error into a file,
// and watched: the temporary folder it makes in strParent for the folder strName, and
// what changes in that folder. Killed and reaped with the object if still running.
class CWatchedProgram {
public:
    CWatchedProgram(const std::string& strProgram, const std::vector<std::string>& args,
                    const std::string& strParent, const std::string& strName,
                    const std::string& strErrors)
        : m_strParent(strParent), m_strPrefix("." + strName + ".sorvel-") {
        m_hNotify = ::inotify_init1(IN_CLOEXEC);
        EXPECT_GE(m_hNotify, 0) << std::strerror(errno);
        m_nParentWatch = ::inotify_add_watch(m_hNotify, strParent.c_str(), IN_CREATE);
        EXPECT_GE(m_nParentWatch, 0) << std::strerror(errno);
        int ah[2];
        EXPECT_EQ(::pipe2(ah, O_CLOEXEC), 0);
        m_hEnded = ah[0];
        std::vector<std::string> strings = {strProgram};
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& str : strings) argv.push_back(&str[0]);
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** pp = environ; *pp != nullptr; ++pp) {
            if (std::string(*pp).rfind("SORVEL_MODULE=", 0) != 0) env.emplace_back(*pp);
        }
        std::vector<char*> envp;
        for (std::string& str : env) envp.push_back(&str[0]);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, strErrors.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Held open by the program until it ends, which the read end then tells.
        posix_spawn_file_actions_adddup2(&actions, ah[1], 3);
        EXPECT_EQ(
            ::posix_spawn(&m_pid, strings[0].c_str(), &actions, nullptr, argv.data(), envp.data()),
            0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ah[1]);
    }
    ~CWatchedProgram() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
        ::close(m_hEnded);
        ::close(m_hNotify);
    }
    CWatchedProgram(const CWatchedProgram&) = delete;
    CWatchedProgram& operator=(const CWatchedProgram&) = delete;

    // Waits for the temporary folder to be made and then for nChanges changes in it (files
    // made, written, closed); false when the program ended first.
    bool AwaitChanges(int nChanges) {
        for (;;) {
            if (m_nFolderWatch >= 0 && m_nChanges >= nChanges) return true;
            pollfd polls[] = {{m_hNotify, POLLIN, 0}, {m_hEnded, POLLIN, 0}};
            if (::poll(polls, 2, -1) < 0) {
                if (errno == EINTR) continue;
                ADD_FAILURE() << std::strerror(errno);
                return false;
            }
            if ((polls[0].revents & POLLIN) != 0) {
                Take();
            } else if (polls[1].revents != 0) {
                return false;
            }
        }
    }
    void Signal(int nSignal) const { ::kill(m_pid, nSignal); }
    // After SIGSTOP: true once the program has stopped, false when it had ended before.
    bool AwaitStop() {
        int nStatus = 0;
        while (::waitpid(m_pid, &nStatus, WUNTRACED) < 0 && errno == EINTR) {
        }
        if (WIFSTOPPED(nStatus)) return true;
        m_pid = -1;
        m_nStatus = nStatus;
        return false;
    }
    // The status waitpid gives once the program has ended.
    int Wait() {
        if (m_pid < 0) return m_nStatus;
        while (::waitpid(m_pid, &m_nStatus, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return m_nStatus;
    }

private:
    // Reads the events there are.
    void Take() {
        alignas(inotify_event) char ach[16384];
        ssize_t n = ::read(m_hNotify, ach, sizeof ach);
        for (ssize_t nAt = 0; nAt < n;) {
            const inotify_event* pEvent = reinterpret_cast<const inotify_event*>(ach + nAt);
            nAt += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
            if (pEvent->wd == m_nParentWatch && m_nFolderWatch < 0 && pEvent->len != 0 &&
                (pEvent->mask & IN_ISDIR) != 0 &&
                std::string(pEvent->name).rfind(m_strPrefix, 0) == 0) {
                // Gone already when the export is done: then only its end is left to see.
                m_nFolderWatch =
                    ::inotify_add_watch(m_hNotify, (m_strParent + "/" + pEvent->name).c_str(),
                                        IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE);
                m_nFolderWatch = m_nFolderWatch < 0 ? 0 : m_nFolderWatch;
            } else if (pEvent->wd == m_nFolderWatch) {
                ++m_nChanges;
            }
        }
    }

    std::string m_strParent;  // where the folder is exported to
    std::string m_strPrefix;  // how its temporary folder's name begins
    pid_t m_pid = -1;         // the program, until it has been reaped
    int m_nStatus = 0;        // its status, once reaped
    int m_hNotify = -1;
    int m_nParentWatch = -1;
    int m_nFolderWatch = -1;  // the temporary folder's watch, once it is made
    int m_nChanges = 0;       // events of that watch
    int m_hEnded = -1;        // readable (at its end) once the program has ended
};

class ExportWholeTest : public CliTest {
protected:
    static constexpr size_t kBigBytes = 4 * 1024 * 1024;

    void SetUp() override {
        std::string strBig(kBigBytes, '\0');
        std::mt19937 random(7);
        for (char& ch : strBig) ch = static_cast<char>(random());
        m_strStore = MakeFile("k.sv", CImageBuilder()
                                          .Add(".config", 3, "dot")
                                          .Add("dir/notes", 2, "notes")
                                          .Add("big", 5, strBig)
                                          .Add("after", -1, "after the big one")
                                          .String());
        m_strDir = Path("out");
    }
    CWatchedProgram Export() const {
        return CWatchedProgram(m_strProgram, {"export", m_strStore, m_strDir}, m_dir.GetPath(),
                               "out", Path("errors"));
    }
    // The names beside the store but the store and the error file.
    std::vector<std::string> Beside() const {
        std::vector<std::string> names;
        for (const std::string& strName : m_dir.List())
            if (strName != "k.sv" && strName != "errors") names.push_back(strName);
        return names;
    }
    // DIR is absent and import finds nothing there, or it gives the store back.
    void ExpectAbsentOrWhole(bool& bWhole) {
        bWhole = CScratchDir::Exists(m_strDir);
        const std::string strBack = Path("back.sv");
        CProgramResult result = Run({"import", strBack, m_strDir});
        if (!bWhole) {
            ExpectFailure(
                result, 1,
                "sorvel: cannot open the folder '" + m_strDir + "': No such file or directory");
            return;
        }
        ExpectSuccess(result);
        CProgramResult diff = Run({"diff", m_strStore, strBack});
        EXPECT_EQ(diff.m_nExitCode, 0) << diff.Describe();
        ::unlink(strBack.c_str());
    }

    std::string m_strStore, m_strDir;
};

TEST_F(ExportWholeTest, AnExportKilledAtAnyByteLeavesNoFolderOrAWholeOne) {
    std::mt19937 random(20250101);
    int nCut = 0;
    static const int kSignals[] = {SIGKILL, SIGINT, SIGKILL, SIGTERM, SIGKILL, SIGHUP};
    for (int nRound = 0; nRound < 9; ++nRound) {
        const int nSignal = kSignals[nRound % 6];
        // About 30 changes in all (the big stream takes 16 writes); after more, the export
        // has ended first.
        const int nAfter = static_cast<int>(random() % 34);
        SCOPED_TRACE("round " + std::to_string(nRound) + ": signal " + std::to_string(nSignal) +
                     " after " + std::to_string(nAfter) + " changes");
        {
            CWatchedProgram program = Export();
            if (program.AwaitChanges(nAfter)) program.Signal(nSignal);
            const int nStatus = program.Wait();
            if (WIFSIGNALED(nStatus)) {
                EXPECT_EQ(WTERMSIG(nStatus), nSignal) << "ended by the signal, as a shell expects";
            } else {
                EXPECT_EQ(WEXITSTATUS(nStatus), 0) << Contents(Path("errors"));
            }
        }
        bool bWhole = false;
        ExpectAbsentOrWhole(bWhole);
        nCut += bWhole ? 0 : 1;
        if (bWhole) {
            EXPECT_EQ(Beside(), std::vector<std::string>{"out"}) << "nothing but the folder";
        } else {
            // At most the killed export's own folder is left, and the next export removes it.
            EXPECT_LE(Beside().size(), 1u);
            ExpectSuccess(Run({"export", m_strStore, m_strDir}));
            EXPECT_EQ(Beside(), std::vector<std::string>{"out"});
            ExpectAbsentOrWhole(bWhole);
            EXPECT_TRUE(bWhole);
        }
        ASSERT_EQ(CProgramRunner("/bin/rm").Run({"-rf", m_strDir}).m_nExitCode, 0);
    }
    EXPECT_GT(nCut, 0) << "no signal came while the export wrote";
}

// Only folders of DIR's temporary names that no live export holds are removed, with the
// files in them; those of another folder, one locked by an export that runs, and anything
// that is not a folder stay.
TEST_F(ExportWholeTest, TheNextExportRemovesOnlyWhatKilledExportsIntoTheSameFolderLeft) {
    for (const char* psz : {".out.sorvel-Dead01", ".out.sorvel-Live01", ".other.sorvel-Dead02",
                            ".out.sorvel-Deeper"}) {
        ASSERT_EQ(::mkdir(Path(psz).c_str(), 0755), 0) << psz;
        MakeFile(std::string(psz) + "/big", "part of a stream");
    }
    ASSERT_EQ(::mkdir(Path(".out.sorvel-Deeper/sub").c_str(), 0755), 0);
    MakeFile(".out.sorvel-File03", "a save's temporary file, not a folder");
    const int hLive = ::open(Path(".out.sorvel-Live01").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(hLive, LOCK_EX), 0);
    ExpectSuccess(Run({"export", m_strStore, m_strDir}));
    ::close(hLive);
    EXPECT_EQ(Beside(),
              (std::vector<std::string>{".other.sorvel-Dead02", ".out.sorvel-Deeper",
                                        ".out.sorvel-File03", ".out.sorvel-Live01", "out"}));
    EXPECT_EQ(Contents(Path(".out.sorvel-Live01/big")), "part of a stream");
    // A folder that holds a folder is not export's own: kept, though its files went.
    EXPECT_FALSE(CScratchDir::Exists(Path(".out.sorvel-Deeper/big")));
}

// A full disk at any point: nothing is left, and DIR is as it was (missing, or the empty
// folder with its permissions).
TEST_F(ExportWholeTest, AFullDiskLeavesNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizer's own write interceptor takes the place of the preloaded one";
#endif
#endif
    for (bool bEmptyFolder : {false, true}) {
        if (bEmptyFolder) {
            ASSERT_EQ(::mkdir(m_strDir.c_str(), 0750), 0);
        }
        // In the first file, in the big one, in the last, in the manifest.
        for (uint64_t nAfter :
             {uint64_t{0}, uint64_t{5}, uint64_t{1000000}, kBigBytes + 12, kBigBytes + 30}) {
            SCOPED_TRACE(std::string(bEmptyFolder ? "into an empty folder" : "into no folder") +
                         ", full after " + std::to_string(nAfter) + " bytes");
            CProgramRunner runner = Program();
            runner.SetVariable("LD_PRELOAD", SORVEL_TEST_DISK_FULL_PATH);
            runner.SetVariable("SORVEL_TEST_DISK_FULL_AFTER", std::to_string(nAfter));
            CProgramResult result = runner.Run({"export", m_strStore, m_strDir});
            EXPECT_EQ(result.m_nExitCode, 1) << result.Describe();
            const std::string strEnd = "': No space left on device; nothing was exported\n";
            EXPECT_EQ(result.m_strErr.rfind("sorvel: cannot write '" + m_strDir + "/", 0), 0u)
                << result.m_strErr;
            ASSERT_GT(result.m_strErr.size(), strEnd.size());
            EXPECT_EQ(result.m_strErr.substr(result.m_strErr.size() - strEnd.size()), strEnd);
            EXPECT_EQ(Beside(),
                      bEmptyFolder ? std::vector<std::string>{"out"} : std::vector<std::string>{});
        }
        if (bEmptyFolder) {
            EXPECT_EQ(CProgramRunner("/bin/ls").Run({"-A", m_strDir}).m_strOut, "");
        }
    }
    // Into the empty folder in the end: DIR is whole, and keeps the folder's permissions.
    ExpectSuccess(Run({"export", m_strStore, m_strDir}));
    struct stat st;
    ASSERT_EQ(::stat(m_strDir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    bool bWhole = false;
    ExpectAbsentOrWhole(bWhole);
    EXPECT_TRUE(bWhole);
}

// What appears at DIR while export writes is never replaced: a folder made where there was
// none, and a file put into the empty folder that was there. The export is stopped as soon
// as its temporary folder is made; a round in which it was done by then tells nothing and
// is run again.
TEST_F(ExportWholeTest, WhatAppearsAtTheFolderMeanwhileIsNeverReplaced) {
    const struct {
        bool bEmptyFolder;
        std::string strMeanwhile, strFault;
    } cases[] = {
        {false, "mkdir", ": something was made there while export ran; nothing was exported"},
        {true, "file",
         ": the folder is not empty any more: something was put into it while export ran; "
         "nothing was exported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strMeanwhile);
        bool bMet = false;
        for (int nRound = 0; !bMet; ++nRound) {
            ASSERT_LT(nRound, 20) << "the export was always done before it could be stopped";
            ASSERT_EQ(CProgramRunner("/bin/rm").Run({"-rf", m_strDir}).m_nExitCode, 0);
            if (c.bEmptyFolder) {
                ASSERT_EQ(::mkdir(m_strDir.c_str(), 0755), 0);
            }
            CWatchedProgram program = Export();
            ASSERT_TRUE(program.AwaitChanges(0));
            program.Signal(SIGSTOP);
            bMet = program.AwaitStop() && !CScratchDir::Exists(m_strDir + "/sorvel-export.json");
            if (bMet && c.bEmptyFolder) MakeFile("out/mine", "the user's");
            if (bMet && !c.bEmptyFolder) {
                ASSERT_EQ(::mkdir(m_strDir.c_str(), 0755), 0);
            }
            program.Signal(SIGCONT);
            const int nStatus = program.Wait();
            if (!bMet) continue;
            EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 1) << nStatus;
            EXPECT_EQ(Contents(Path("errors")), "sorvel: " + m_strDir + c.strFault + "\n");
            EXPECT_EQ(Beside(), std::vector<std::string>{"out"}) << "no temporary folder is left";
            EXPECT_EQ(CProgramRunner("/bin/ls").Run({"-A", m_strDir}).m_strOut,
                      c.bEmptyFolder ? "mine\n" : "");
        }
    }
}

}  // namespace
