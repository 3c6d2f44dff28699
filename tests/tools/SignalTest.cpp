// Saves that a signal ends: SIGINT, SIGTERM and SIGHUP at any moment of a save leave
// the old file as it was (or the new one, once it is in place) and no temporary file;
// what a SIGKILL leaves behind, check tells of and the next change removes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FileWatch.h"
#include "tests/tools/CliFixture.h"

extern char** environ;

namespace {

// The program started in the background, so that a test can stop and signal it.
class CStartedProgram {
public:
    // Runs /bin/sh -c strCommand with the test's environment less SORVEL_MODULE; its
    // standard error goes into a pipe, whose end tells of the program's.
    explicit CStartedProgram(const std::string& strCommand) {
        std::vector<std::string> envStrings;
        for (char** pp = environ; *pp != nullptr; ++pp) {
            if (std::string(*pp).rfind("SORVEL_MODULE=", 0) != 0) envStrings.emplace_back(*pp);
        }
        std::vector<char*> envp;
        for (std::string& str : envStrings) envp.push_back(&str[0]);
        envp.push_back(nullptr);
        std::string strShell = "/bin/sh", strDashC = "-c", strLine = strCommand;
        char* argv[] = {&strShell[0], &strDashC[0], &strLine[0], nullptr};
        int aErr[2];
        EXPECT_EQ(::pipe2(aErr, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, aErr[1], 2);
        EXPECT_EQ(::posix_spawn(&m_pid, "/bin/sh", &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(aErr[1]);
        m_hErr = aErr[0];
    }
    ~CStartedProgram() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
        ::close(m_hErr);
    }
    CStartedProgram(const CStartedProgram&) = delete;
    CStartedProgram& operator=(const CStartedProgram&) = delete;

    // The read end of the pipe of its standard error: it hangs up when the program ends.
    int GetEnd() const noexcept { return m_hErr; }
    void Signal(int nSignal) const {
        if (m_pid > 0) ::kill(m_pid, nSignal);
    }
    // Stops it where it is: true once it is stopped, false when it had ended first.
    bool Stop() {
        Signal(SIGSTOP);
        int nStatus = 0;
        while (m_pid > 0 && ::waitpid(m_pid, &nStatus, WUNTRACED) < 0 && errno == EINTR) {
        }
        if (m_pid > 0 && !WIFSTOPPED(nStatus)) {
            m_nStatus = nStatus;
            m_pid = -1;
        }
        return m_pid > 0;
    }
    // The status waitpid gives.
    int Wait() {
        int nStatus = 0;
        while (m_pid > 0 && ::waitpid(m_pid, &nStatus, 0) < 0 && errno == EINTR) {
        }
        if (m_pid > 0) m_nStatus = nStatus;
        m_pid = -1;
        return m_nStatus;
    }
    // What it wrote to standard error, once it has ended.
    std::string Errors() const {
        std::string str;
        char ach[4096];
        for (ssize_t n; (n = ::read(m_hErr, ach, sizeof ach)) > 0;)
            str.append(ach, static_cast<size_t>(n));
        return str;
    }

private:
    pid_t m_pid = -1;
    int m_nStatus = 0;
    int m_hErr = -1;
};

class SignalTest : public CliTest {
protected:
    static constexpr size_t kStreamBytes = 16 * 1024 * 1024;
    static constexpr const char* kTempPrefix = ".f.sv.sorvel-";

    void SetUp() override {
        m_strPath = MakeFile("f.sv", CImageBuilder()
                                         .Add("s", 1, std::string(kStreamBytes, 'o'))
                                         .Add("t", 1, "other")
                                         .String());
        m_strBefore = Contents(m_strPath);
        m_strInput = m_inputs / "in.bin";
        CScratchDir::WriteFile(m_strInput, std::string(kStreamBytes + 1000, 'n'));
    }
    std::string PutCommand() const {
        return "exec '" + m_strProgram + "' put '" + m_strPath + "' s '" + m_strInput + "'";
    }
    // The temporary files in the folder.
    std::vector<std::string> Temporaries() const {
        std::vector<std::string> names;
        for (const std::string& strName : m_dir.List()) {
            if (strName.rfind(kTempPrefix, 0) == 0) names.push_back(strName);
        }
        return names;
    }
    // Starts strCommand, a put, and stops it once its save has made its temporary file
    // (bWritten: and written into it) and nPause microseconds more have gone. Sets
    // nTempBytes to the size of the temporary file then, or -1 when it is gone: renamed
    // into place, or the program had ended.
    std::unique_ptr<CStartedProgram> StopDuringSave(const std::string& strCommand, bool bWritten,
                                                    uint32_t nPause, int64_t& nTempBytes) const {
        CFileWatch watch(m_dir.GetPath(), IN_CREATE | IN_MODIFY);
        auto pProgram = std::make_unique<CStartedProgram>(strCommand);
        std::string strTemp =
            watch.Await(bWritten ? IN_MODIFY : IN_CREATE, kTempPrefix, pProgram->GetEnd());
        if (strTemp.empty()) ADD_FAILURE() << "the save never began: " << pProgram->Errors();
        std::this_thread::sleep_for(std::chrono::microseconds(nPause));
        struct stat st;
        nTempBytes =
            pProgram->Stop() && !strTemp.empty() && ::stat((m_dir / strTemp).c_str(), &st) == 0
                ? static_cast<int64_t>(st.st_size)
                : -1;
        return pProgram;
    }

    CScratchDir m_inputs;
    std::string m_strPath, m_strBefore, m_strInput;
};

TEST_F(SignalTest, ASignalDuringASaveLeavesTheOldFileOrTheNewAndNoTemporaryFile) {
    // The file as the save makes it, when nothing stops it.
    ExpectSuccess(Run({"put", m_strPath, "s", m_strInput}));
    const std::string strAfter = Contents(m_strPath);
    EXPECT_EQ(Run({"cat", m_strPath, "s"}).m_strOut.size(), kStreamBytes + 1000);
    const auto nAfterBytes = static_cast<int64_t>(strAfter.size());
    std::mt19937 random(20241224);
    // Rounds go on until one signal has come while the temporary file was being written:
    // a save stopped there is sure to be interrupted, whatever the machine's speed.
    int nDuringWrite = 0;
    for (int nRound = 0; nRound < 9 || (nDuringWrite == 0 && !HasFailure()); ++nRound) {
        static const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
        const int nSignal = kSignals[nRound % 3];
        SCOPED_TRACE("round " + std::to_string(nRound) + ", signal " + std::to_string(nSignal));
        CScratchDir::WriteFile(m_strPath, m_strBefore);
        // Anywhere from the making of the temporary file to the end of the save; once
        // the first rounds are done, at once.
        int64_t nTempBytes;
        std::unique_ptr<CStartedProgram> pProgram =
            StopDuringSave(PutCommand(), false,
                           nRound < 9 ? static_cast<uint32_t>(random() % 20000) : 0, nTempBytes);
        // The signal reaches it where it stopped.
        pProgram->Signal(nSignal);
        pProgram->Signal(SIGCONT);
        int nStatus = pProgram->Wait();
        const std::string strNow = Contents(m_strPath);
        if (nTempBytes >= 0 && nTempBytes < nAfterBytes) {
            ++nDuringWrite;
            EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == nSignal) << nStatus;
            EXPECT_TRUE(strNow == m_strBefore) << "a save ended while writing leaves the old file";
        } else if (WIFSIGNALED(nStatus)) {
            EXPECT_EQ(WTERMSIG(nStatus), nSignal) << "ended by the signal, as a shell expects";
            // After the rename only the flush of the folder is left to do.
            EXPECT_TRUE(strNow == m_strBefore || strNow == strAfter) << "the old file or the new";
        } else {
            EXPECT_EQ(WEXITSTATUS(nStatus), 0) << pProgram->Errors();
            EXPECT_TRUE(strNow == strAfter) << "the signal came after the save";
        }
        EXPECT_EQ(m_dir.List(), std::vector<std::string>{"f.sv"}) << "no temporary file";
    }

    // A signal the program was started with ignored stays ignored.
    CScratchDir::WriteFile(m_strPath, m_strBefore);
    for (int64_t nTempBytes = -1; (nTempBytes < 0 || nTempBytes >= nAfterBytes) && !HasFailure();) {
        std::unique_ptr<CStartedProgram> pProgram =
            StopDuringSave("trap '' INT; " + PutCommand(), false, 0, nTempBytes);
        pProgram->Signal(SIGINT);
        pProgram->Signal(SIGCONT);
        int nStatus = pProgram->Wait();
        EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)
            << nStatus << pProgram->Errors();
        EXPECT_TRUE(Contents(m_strPath) == strAfter);
    }
}

TEST_F(SignalTest, WhatAKilledSaveLeavesCheckTellsOfAndTheNextChangeRemoves) {
    // Killed where a stop finds its temporary file written into and not yet renamed.
    for (int64_t nTempBytes = -1; nTempBytes < 0 && !HasFailure();) {
        CScratchDir::WriteFile(m_strPath, m_strBefore);
        std::unique_ptr<CStartedProgram> pProgram =
            StopDuringSave(PutCommand(), true, 0, nTempBytes);
        pProgram->Signal(SIGKILL);
        pProgram->Wait();
    }
    std::vector<std::string> debris = Temporaries();
    ASSERT_EQ(debris.size(), 1u) << "a killed save cannot remove its temporary file";
    EXPECT_TRUE(Contents(m_strPath) == m_strBefore);
    // Beside it: another store's debris, and a temporary file that a live save holds.
    const std::string strOther = MakeFile("g.sv", CImageBuilder().Add("g", 1, "g").String());
    MakeFile(".g.sv.sorvel-AAAAAA", "another store's debris");
    const std::string strLive = MakeFile(".f.sv.sorvel-Live00", "a live save's");
    int hLive = ::open(strLive.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(hLive, LOCK_EX), 0);

    CProgramResult result = Run({"check", m_strPath});
    ExpectSuccess(result);
    struct stat st;
    ASSERT_EQ(::stat((m_dir / debris[0]).c_str(), &st), 0);
    EXPECT_EQ(result.m_strOut, m_strPath + ": note: '" + m_dir / debris[0] +
                                   "' is left over from a save that did not finish (" +
                                   std::to_string(st.st_size) +
                                   " bytes); the next command that changes the file removes it\n" +
                                   m_strPath + ": ok: 2 streams, " +
                                   std::to_string(kStreamBytes + 5) + " bytes of stream data, " +
                                   std::to_string(m_strBefore.size()) + " bytes in all\n");

    ExpectSuccess(Run({"write", m_strPath, "u", "u8:1"}));
    EXPECT_EQ(m_dir.List(), (std::vector<std::string>{".f.sv.sorvel-Live00", ".g.sv.sorvel-AAAAAA",
                                                      "f.sv", "g.sv"}));
    ::close(hLive);
    ExpectSuccess(Run({"rm", strOther, "g"}));
    EXPECT_EQ(m_dir.List(), (std::vector<std::string>{".f.sv.sorvel-Live00", "f.sv", "g.sv"}));
}

}  // namespace
