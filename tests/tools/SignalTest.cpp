// Saves that a signal ends: SIGINT, SIGTERM and SIGHUP at any moment of a save leave
// the old file as it was (or the new one, once it is in place) and no temporary file;
// what a SIGKILL leaves behind, check tells of and the next change removes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/CliFixture.h"

extern char** environ;

namespace {

// The program started in the background, so that a test can signal it.
class CStartedProgram {
public:
    // Runs /bin/sh -c strCommand with the test's environment less SORVEL_MODULE.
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
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        EXPECT_EQ(::posix_spawn(&m_pid, "/bin/sh", &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~CStartedProgram() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
    }
    void Signal(int nSignal) const { ::kill(m_pid, nSignal); }
    // The status waitpid gives.
    int Wait() {
        int nStatus = 0;
        while (::waitpid(m_pid, &nStatus, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return nStatus;
    }

private:
    pid_t m_pid = -1;
};

class SignalTest : public CliTest {
protected:
    static constexpr size_t kStreamBytes = 16 * 1024 * 1024;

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
            if (strName.rfind(".f.sv.sorvel-", 0) == 0) names.push_back(strName);
        }
        return names;
    }
    // Waits until a save has written at least nBytes into its temporary file.
    bool AwaitSave(uint64_t nBytes) const {
        for (int i = 0; i < 20000; ++i) {
            for (const std::string& strName : Temporaries()) {
                struct stat st;
                if (::stat((m_dir / strName).c_str(), &st) == 0 &&
                    static_cast<uint64_t>(st.st_size) >= nBytes)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
        return false;
    }

    CScratchDir m_inputs;
    std::string m_strPath, m_strBefore, m_strInput;
};

TEST_F(SignalTest, ASignalDuringASaveLeavesTheOldFileOrTheNewAndNoTemporaryFile) {
    // The file as the save makes it, when nothing stops it.
    ExpectSuccess(Run({"put", m_strPath, "s", m_strInput}));
    const std::string strAfter = Contents(m_strPath);
    EXPECT_EQ(Run({"cat", m_strPath, "s"}).m_strOut.size(), kStreamBytes + 1000);
    std::mt19937 random(20241224);
    int nInterrupted = 0;
    for (int nRound = 0; nRound < 9; ++nRound) {
        static const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
        const int nSignal = kSignals[nRound % 3];
        SCOPED_TRACE("round " + std::to_string(nRound) + ", signal " + std::to_string(nSignal));
        CScratchDir::WriteFile(m_strPath, m_strBefore);
        CStartedProgram program(PutCommand());
        ASSERT_TRUE(AwaitSave(0)) << "the save never began";
        // Anywhere from the making of the temporary file to the end of the save.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        program.Signal(nSignal);
        int nStatus = program.Wait();
        if (WIFSIGNALED(nStatus)) {
            EXPECT_EQ(WTERMSIG(nStatus), nSignal) << "ended by the signal, as a shell expects";
            // After the rename only the flush of the folder is left to do.
            std::string strNow = Contents(m_strPath);
            EXPECT_TRUE(strNow == m_strBefore || strNow == strAfter) << "the old file or the new";
            nInterrupted += strNow == m_strBefore ? 1 : 0;
        } else {
            EXPECT_EQ(WEXITSTATUS(nStatus), 0);
            EXPECT_TRUE(Contents(m_strPath) == strAfter) << "the signal came after the save";
        }
        EXPECT_EQ(m_dir.List(), std::vector<std::string>{"f.sv"}) << "no temporary file";
    }
    EXPECT_GT(nInterrupted, 0) << "no signal came during a save";

    // A signal the program was started with ignored stays ignored.
    CStartedProgram program("trap '' INT; " + PutCommand());
    ASSERT_TRUE(AwaitSave(0));
    program.Signal(SIGINT);
    int nStatus = program.Wait();
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
    EXPECT_TRUE(Contents(m_strPath) == strAfter);
}

TEST_F(SignalTest, WhatAKilledSaveLeavesCheckTellsOfAndTheNextChangeRemoves) {
    {
        CStartedProgram program(PutCommand());
        ASSERT_TRUE(AwaitSave(1));
        program.Signal(SIGKILL);
        program.Wait();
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
