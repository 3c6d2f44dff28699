// import while another user swaps a folder of DIR for a symbolic link to a folder outside
// it, back and forth with RENAME_EXCHANGE: whichever state each step of import meets, no
// byte of the file outside ever reaches the store. Most tries call the command in this
// process (hundreds of them take a second); some go through the program itself.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <sstream>
#include <string>

#include "host/ModuleLoader.h"
#include "tests/support/ScratchDir.h"
#include "tests/tools/ProgramRunner.h"
#include "tools/commands/ImportCommand.h"
#include "tools/text/ToolError.h"

namespace {

// in/sub/f inside, outside/f the secret, and in/swap a link to ../outside. While it runs,
// a child process exchanges in/sub and in/swap: one of the two names is the folder, the
// other the link. A process of its own, not a thread, so that it runs beside the tries
// under valgrind too (which runs one thread of a process at a time). It stops by a flag in
// memory shared with it, never on a timer, and dies with the test if the test dies first.
class ImportRaceTest : public ::testing::Test {
protected:
    static constexpr const char* kInside = "INSIDE-the-folder-import-may-read";
    static constexpr const char* kSecret = "SECRET-outside-that-import-must-never-read";

    ImportRaceTest() : m_module(SORVEL_TEST_MODULE_PATH) {
        for (const char* psz : {"in", "in/sub", "outside"})
            EXPECT_EQ(::mkdir((m_dir / psz).c_str(), 0755), 0) << psz;
        CScratchDir::WriteFile(m_dir / "in/sub/f", kInside);
        CScratchDir::WriteFile(m_dir / "outside/f", kSecret);
        EXPECT_EQ(::symlink("../outside", (m_dir / "in/swap").c_str()), 0);
        void* p = ::mmap(nullptr, sizeof(CShared), PROT_READ | PROT_WRITE,
                         MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(p, MAP_FAILED) << std::strerror(errno);
        m_pShared = p == MAP_FAILED ? nullptr : new (p) CShared;
    }
    ~ImportRaceTest() override {
        StopSwapping();
        if (m_pShared != nullptr) ::munmap(m_pShared, sizeof(CShared));
    }

    void StartSwapping() {
        ASSERT_NE(m_pShared, nullptr);
        const std::string strSub = m_dir / "in/sub", strSwap = m_dir / "in/swap";
        const pid_t nTest = ::getpid();
        m_nSwapper = ::fork();
        ASSERT_GE(m_nSwapper, 0) << std::strerror(errno);
        if (m_nSwapper == 0) {
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != nTest) ::_exit(2);
            while (!m_pShared->m_bStop.load()) {
                if (::renameat2(AT_FDCWD, strSub.c_str(), AT_FDCWD, strSwap.c_str(),
                                RENAME_EXCHANGE) != 0) {
                    m_pShared->m_nError = errno;
                    ::_exit(1);
                }
                m_pShared->m_nSwaps.fetch_add(1);
            }
            ::_exit(0);
        }
        // The tries begin once the folder has moved at least once.
        while (m_pShared->m_nSwaps.load() == 0 && m_pShared->m_nError.load() == 0) ::sched_yield();
        ASSERT_EQ(m_pShared->m_nError.load(), 0) << std::strerror(m_pShared->m_nError.load());
    }
    void StopSwapping() {
        if (m_nSwapper <= 0) return;
        m_pShared->m_bStop = true;
        int nStatus = 0;
        EXPECT_EQ(::waitpid(m_nSwapper, &nStatus, 0), m_nSwapper);
        EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)
            << std::strerror(m_pShared->m_nError.load());
        m_nSwapper = 0;
    }

    // One import of in/ into a new store; the store's bytes, "" when import refused.
    std::string ImportInProcess() {
        const std::string strStore = m_dir / "s.sv";
        ::unlink(strStore.c_str());
        std::ostringstream out;
        try {
            CImportCommand(out, SORVEL_TEST_MODULE_PATH, nullptr).Run(strStore, m_dir / "in");
        } catch (const CToolError& e) {
            EXPECT_FALSE(CScratchDir::Exists(strStore)) << e.what();
            return "";
        }
        return CScratchDir::ReadFile(strStore);
    }
    std::string ImportByProgram() {
        const std::string strStore = m_dir / "s.sv";
        ::unlink(strStore.c_str());
        CProgramResult result =
            CProgramRunner(SORVEL_TEST_PROGRAM_PATH)
                .RemoveVariable("SORVEL_MODULE")
                .Run({"--module", SORVEL_TEST_MODULE_PATH, "import", strStore, m_dir / "in"});
        if (result.m_nExitCode != 0) {
            EXPECT_EQ(result.m_nExitCode, 1) << result.Describe();
            EXPECT_FALSE(CScratchDir::Exists(strStore)) << result.Describe();
            return "";
        }
        return CScratchDir::ReadFile(strStore);
    }

    // Runs nTries imports by fnImport (and more until both a store and a refusal, or a
    // store from each of the two names, have been seen, so that the swapping is known to
    // have met import); each store holds the inside bytes and none of the secret.
    template <class FImport>
    void Race(int nTries, FImport fnImport) {
        int nStores = 0, nOther = 0;
        for (int n = 0; n < nTries || nStores == 0 || nOther == 0; ++n) {
            ASSERT_LT(n, 100 * nTries) << "the swapping never met import";
            const std::string strStore = fnImport();
            ASSERT_EQ(strStore.find(kSecret), std::string::npos) << "try " << n;
            if (strStore.empty()) {
                ++nOther;
                continue;
            }
            // Without a manifest the folder comes as sub/f, as swap/f, or not at all when
            // the walk met each name while it was the link.
            if (!m_bManifest && strStore.find("sub/f") == std::string::npos) {
                ++nOther;
                continue;
            }
            ASSERT_NE(strStore.find(kInside), std::string::npos) << "try " << n;
            ++nStores;
        }
    }

    // What the swapping child and the test share.
    class CShared {
    public:
        std::atomic<bool> m_bStop{false};
        std::atomic<long> m_nSwaps{0};
        std::atomic<int> m_nError{0};  // errno of a failed exchange
    };
    static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<long>::is_always_lock_free,
                  "atomics shared with another process");

    // Held so that each try's own loading of the module finds it loaded.
    CModuleLoader m_module;
    CScratchDir m_dir;
    bool m_bManifest = false;
    CShared* m_pShared = nullptr;  // in shared memory; not owned by new
    pid_t m_nSwapper = 0;          // the swapping child, or 0
};

TEST_F(ImportRaceTest, AManifestsFileBehindASwappedFolderNeverComesFromOutside) {
    m_bManifest = true;
    CScratchDir::WriteFile(m_dir / "in/sorvel-export.json",
                           "{\"format\": \"sorvel-export\", \"streams\": ["
                           "{\"file\": \"sub/f\", \"name\": \"f\", \"version\": 1}]}");
    StartSwapping();
    Race(300, [this] { return ImportInProcess(); });
    Race(20, [this] { return ImportByProgram(); });
}

TEST_F(ImportRaceTest, AFolderWalkedWhileItIsSwappedNeverGivesAFileFromOutside) {
    StartSwapping();
    Race(300, [this] { return ImportInProcess(); });
    Race(20, [this] { return ImportByProgram(); });
}

}  // namespace
