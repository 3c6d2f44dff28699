// The store file for C hosts: open, load and save under the locks the program takes,
// and what each refusal says.
#include "sorvel/storefile_c.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/ModuleLoader.h"
#include "sorvel/AtomicFile.h"
#include "tests/host/HeldLock.h"
#include "tests/support/Platform.h"
#include "tests/support/ScratchDir.h"

namespace {

// Started with this variable set ("MODE PATH"), the test program is the other process
// of the test that needs one: it opens PATH in MODE without waiting, prints the
// outcome's code and ends before any test runs.
constexpr const char* kOtherProcessVariable = "SORVEL_TEST_OTHER_PROCESS";
// The initialiser runs before main, so the child process exits before gtest starts. In this
// process the variable is unset or empty and the result is false.
const bool g_bOtherProcess = [] {
    const char* pszTask = std::getenv(kOtherProcessVariable);
    if (pszTask == nullptr || *pszTask == '\0') return false;
    char* pszPath = nullptr;
    // strtol stops at the space, so for "0 /tmp/a" pszPath points at " /tmp/a" and pszPath + 1 at
    // the path.
    long nMode = std::strtol(pszTask, &pszPath, 10);
    SorvelStoreFile* pFile = nullptr;
    int32_t nCode = SorvelStoreFileOpen(pszPath + 1, static_cast<int32_t>(nMode), 0, &pFile);
    SorvelStoreFileClose(pFile);
    std::printf("%d\n", static_cast<int>(nCode));
    std::fflush(stdout);
    // The exit status is 0 even for a refused open; the outcome travels by standard output alone,
    // which leaves a nonzero status to mean that the child itself went wrong.
    std::exit(0);
}();

// Gives each test a module loader, a scratch folder and a path in it where no file exists yet. A
// test that needs a file writes one first.
class StoreFileCTest : public ::testing::Test {
protected:
    // A handle's outcome: its code and words.
    struct COutcome {
        int32_t nCode;
        std::string strMessage;
    };
    // Opens pszPath as nMode says and closes the handle again at once.
    static COutcome OpenOnce(const std::string& strPath, int32_t nMode, uint32_t nWait = 0) {
        SorvelStoreFile* pFile = nullptr;
        int32_t nCode = SorvelStoreFileOpen(strPath.c_str(), nMode, nWait, &pFile);
        // The message is copied into a string before the close, since its text belongs to the
        // handle. A refused open is asked and closed the same way, because it leaves a handle that
        // carries the reason.
        COutcome outcome{nCode, SorvelStoreFileGetMessage(pFile)};
        EXPECT_EQ(SorvelStoreFileGetError(pFile), nCode);
        SorvelStoreFileClose(pFile);
        return outcome;
    }
    // The same object seen through the C interface, not a copy: a load or save through the result
    // acts on the C++ store itself.
    static OVSorvelC* AsC(OVSorvel& store) { return reinterpret_cast<OVSorvelC*>(&store); }

    // Members are built in this order and destroyed in reverse. The path needs m_dir before it,
    // and the loader outlives the stores, which are locals of the tests.
    CModuleLoader m_loader{SORVEL_TEST_MODULE_PATH};
    CScratchDir m_dir;
    std::string m_strPath = m_dir / "data.sv";
};

TEST_F(StoreFileCTest, ASaveIsLoadedBackAndLeavesNothingBesideTheFile) {
    {
        CStoreHandle store = m_loader.CreateStore();
        store->CreateStream("config");
        store->WriteDWordA(7);
        SorvelStoreFile* pFile = nullptr;
        ASSERT_EQ(SorvelStoreFileOpen(m_strPath.c_str(), SORVEL_STORE_FILE_CREATE, 0, &pFile),
                  SORVEL_OK);
        // Opening with CREATE makes no file by itself; it appears with the save, after which the
        // same handle reports 1.
        EXPECT_EQ(SorvelStoreFileExists(pFile), 0);
        EXPECT_EQ(SorvelStoreFileLoad(pFile, AsC(*store)), SORVEL_ERR_MISUSE) << "nothing to load";
        ASSERT_EQ(SorvelStoreFileSave(pFile, AsC(*store)), SORVEL_OK)
            << SorvelStoreFileGetMessage(pFile);
        EXPECT_EQ(SorvelStoreFileExists(pFile), 1);
        // A successful save also clears the store's modified mark.
        EXPECT_EQ(store->IsModified(), 0);
        // The handle holds the new file: no one else may read it until the handle goes.
        EXPECT_EQ(OpenOnce(m_strPath, SORVEL_STORE_FILE_READ).nCode, SORVEL_ERR_BUSY);
        SorvelStoreFileClose(pFile);
    }
    // Listed only after the handle is closed, so this covers leftovers of the open, the save and
    // the close together.
    EXPECT_EQ(m_dir.List(), std::vector<std::string>{"data.sv"});

    // A second store, empty at first, so the 7 read at the end can only have come from the file.
    CStoreHandle loaded = m_loader.CreateStore();
    SorvelStoreFile* pFile = nullptr;
    ASSERT_EQ(SorvelStoreFileOpen(m_strPath.c_str(), SORVEL_STORE_FILE_READ, 0, &pFile), SORVEL_OK);
    ASSERT_EQ(SorvelStoreFileLoad(pFile, AsC(*loaded)), SORVEL_OK);
    // The handle was opened to read, so it holds no right to save, even though the load through it
    // has just succeeded.
    EXPECT_EQ(SorvelStoreFileSave(pFile, AsC(*loaded)), SORVEL_ERR_MISUSE);
    EXPECT_EQ(std::string(SorvelStoreFileGetMessage(pFile)),
              "SorvelStoreFileSave: '" + m_strPath + "' was not opened to change it");
    SorvelStoreFileClose(pFile);
    ASSERT_EQ(loaded->SelectStream("config"), 1);
    uint32_t nValue = 0;
    loaded->ReadDWordA(&nValue);
    EXPECT_EQ(nValue, 7u);
}

TEST_F(StoreFileCTest, EachRefusalHasItsCodeAndNamesThePath) {
    // These cases stop at the open and load nothing, so the four bytes need only make a regular
    // file that exists.
    CScratchDir::WriteFile(m_strPath, std::string(4, '\0'));
    const std::string strFolder = m_dir.GetPath();
    const std::string strMissing = m_dir / "missing.sv";
    struct CCase {
        std::string strPath;
        int32_t nMode;
        int32_t nCode;
        std::string strMessage;
    };
    // Mode, expected code and exact message stand together for each path. A missing file is
    // refused to READ and CHANGE alike; only CREATE accepts one, and even CREATE refuses a folder.
    std::vector<CCase> cases = {
        {strMissing, SORVEL_STORE_FILE_READ, SORVEL_ERR_FILE,
         "cannot open '" + strMissing + "': No such file or directory"},
        {strMissing, SORVEL_STORE_FILE_CHANGE, SORVEL_ERR_FILE,
         "cannot open '" + strMissing + "': No such file or directory"},
        {strFolder, SORVEL_STORE_FILE_CREATE, SORVEL_ERR_NOT_STORE_FILE,
         strFolder + ": not a store file: it is a folder"},
        {m_strPath, 7, SORVEL_ERR_MISUSE, "SorvelStoreFileOpen: no such mode: 7"},
    };
#ifndef _WIN32
    // Windows has no named pipe or device in a folder of files.
    const std::string strFifo = m_dir / "fifo";
    // Nothing ever writes to this FIFO. A plain blocking open for reading would hang here, so
    // getting an answer at all shows that the open does not wait for a writer.
    ASSERT_EQ(::mkfifo(strFifo.c_str(), 0600), 0);
    cases.push_back({strFifo, SORVEL_STORE_FILE_READ, SORVEL_ERR_NOT_STORE_FILE,
                     strFifo + ": not a store file: it is a named pipe (FIFO)"});
    cases.push_back({"/dev/null", SORVEL_STORE_FILE_CHANGE, SORVEL_ERR_NOT_STORE_FILE,
                     "/dev/null: not a store file: it is a device"});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strPath + " " + std::to_string(c.nMode));
        COutcome outcome = OpenOnce(c.strPath, c.nMode);
        EXPECT_EQ(outcome.nCode, c.nCode);
        EXPECT_EQ(outcome.strMessage, c.strMessage);
    }
    SorvelStoreFile* pFile = nullptr;
    EXPECT_EQ(SorvelStoreFileOpen(strMissing.c_str(), SORVEL_STORE_FILE_READ, 0, &pFile),
              SORVEL_ERR_FILE);
    // The system's own error number stays readable from the handle, next to the library's code.
    EXPECT_EQ(SorvelStoreFileGetOsError(pFile), ENOENT);
    // Closed before pFile is used again: the next open overwrites the pointer, and this handle
    // would be lost.
    SorvelStoreFileClose(pFile);
    // Even a null path yields a handle that can be asked for its message and must be closed.
    EXPECT_EQ(SorvelStoreFileOpen(nullptr, SORVEL_STORE_FILE_READ, 0, &pFile), SORVEL_ERR_MISUSE);
    EXPECT_EQ(std::string(SorvelStoreFileGetMessage(pFile)),
              "SorvelStoreFileOpen: the path is null");
    SorvelStoreFileClose(pFile);
}

TEST_F(StoreFileCTest, AFileInUseIsBusyAndAChangeOfAFileOfSeveralNamesIsRefused) {
    CScratchDir::WriteFile(m_strPath, std::string(4, '\0'));
    {
        // A shared lock held by another lets a reader in but keeps a change out; the exclusive one
        // in the next block keeps out both.
        CHeldLock held(m_strPath, false);
        EXPECT_EQ(OpenOnce(m_strPath, SORVEL_STORE_FILE_READ).nCode, SORVEL_OK) << "readers share";
        COutcome busy = OpenOnce(m_strPath, SORVEL_STORE_FILE_CHANGE);
        EXPECT_EQ(busy.nCode, SORVEL_ERR_BUSY);
        EXPECT_EQ(busy.strMessage, m_strPath +
                                       ": is being changed by another command; nothing "
                                       "was changed (gave up at once)");
    }
    {
        CHeldLock held(m_strPath, true);
        EXPECT_EQ(OpenOnce(m_strPath, SORVEL_STORE_FILE_READ).nCode, SORVEL_ERR_BUSY)
            << "a change has the file alone";
    }
    // A save puts a new file in place under one name, so the second name would go on showing the
    // old content. That is why a change is refused at the open, before anything is written.
    std::filesystem::create_hard_link(m_strPath, m_dir / "second.sv");
    COutcome refused = OpenOnce(m_strPath, SORVEL_STORE_FILE_CHANGE);
    EXPECT_EQ(refused.nCode, SORVEL_ERR_REFUSED);
    EXPECT_EQ(refused.strMessage, m_strPath +
                                      ": the file has 2 names (hard links), and a change "
                                      "would reach this one alone; nothing was changed");
    // The flag is combined with the mode and accepts that split, so the same open now succeeds.
    EXPECT_EQ(OpenOnce(m_strPath, SORVEL_STORE_FILE_CHANGE | SORVEL_STORE_FILE_SPLIT_LINKS).nCode,
              SORVEL_OK);
}

// A missing file that may be made is made by one open at a time: its folder is locked
// until the save, and the next open finds the file made.
TEST_F(StoreFileCTest, AMissingFileIsMadeByOneOpenAtATime) {
    SorvelStoreFile* pFirst = nullptr;
    ASSERT_EQ(SorvelStoreFileOpen(m_strPath.c_str(), SORVEL_STORE_FILE_CREATE, 0, &pFirst),
              SORVEL_OK);
    EXPECT_EQ(SorvelStoreFileExists(pFirst), 0);
    // No file exists yet, so what keeps the second open out is the lock on the folder. After the
    // save below it is the lock on the new file, with no gap in which another open could come in.
    EXPECT_EQ(OpenOnce(m_strPath, SORVEL_STORE_FILE_CREATE).nCode, SORVEL_ERR_BUSY);
    CStoreHandle store = m_loader.CreateStore();
    ASSERT_EQ(SorvelStoreFileSave(pFirst, AsC(*store)), SORVEL_OK)
        << SorvelStoreFileGetMessage(pFirst);
    EXPECT_EQ(OpenOnce(m_strPath, SORVEL_STORE_FILE_CREATE).nCode, SORVEL_ERR_BUSY)
        << "the file made is held";
    SorvelStoreFileClose(pFirst);
    SorvelStoreFile* pSecond = nullptr;
    ASSERT_EQ(SorvelStoreFileOpen(m_strPath.c_str(), SORVEL_STORE_FILE_CREATE, 0, &pSecond),
              SORVEL_OK);
    // The same CREATE mode now finds a file, so the second host would change the first one's work
    // and not start afresh.
    EXPECT_EQ(SorvelStoreFileExists(pSecond), 1);
    SorvelStoreFileClose(pSecond);
}

TEST_F(StoreFileCTest, AFileThatMayNotBeWrittenIsRefusedAChangeAndStaysAsItWas) {
#ifndef _WIN32
    // Root passes permission checks, so the refusal expected below would not come.
    if (::geteuid() == 0) GTEST_SKIP() << "root may replace any file";
#endif
    CScratchDir::WriteFile(m_strPath, std::string(4, '\0'));
    // Read-only: the mode on POSIX, the attribute on Windows.
    std::filesystem::permissions(m_strPath, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    // The outcome is kept and judged only after the write permission is back, so a failed check
    // cannot leave the file read-only.
    COutcome refused = OpenOnce(m_strPath, SORVEL_STORE_FILE_CHANGE);
    std::filesystem::permissions(m_strPath, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(refused.nCode, SORVEL_ERR_REFUSED);
    EXPECT_EQ(refused.strMessage,
              m_strPath + ": not writable: Permission denied; nothing was changed");
    EXPECT_EQ(OpenOnce(m_strPath, SORVEL_STORE_FILE_READ).nCode, SORVEL_OK) << "it may be read";
    // Neither the refused change nor the later read altered a byte.
    EXPECT_EQ(CScratchDir::ReadFile(m_strPath), std::string(4, '\0'));
}

TEST_F(StoreFileCTest, OpeningToChangeRemovesWhatAKilledSaveOfAnyHostLeft) {
    CScratchDir::WriteFile(m_strPath, std::string(4, '\0'));
    // Made from the bare name, the prefix is a file name that can be joined to the scratch folder.
    const std::string strPrefix = CAtomicFile::TempNamePrefix("data.sv");
    CScratchDir::WriteFile(m_dir / (strPrefix + "ab12CD"), "killed");
    // Shares the prefix, but its ending has eight characters and an underscore where the one above
    // has six letters and digits. It must survive, since it may be someone else's file.
    CScratchDir::WriteFile(m_dir / (strPrefix + "ab_cd3fg"), "not by the rule");
    EXPECT_EQ(OpenOnce(m_strPath, SORVEL_STORE_FILE_READ).nCode, SORVEL_OK);
    // The three are the store file and the two planted beside it.
    EXPECT_EQ(m_dir.List().size(), 3u) << "a reader leaves debris alone";
    EXPECT_EQ(OpenOnce(m_strPath, SORVEL_STORE_FILE_CHANGE).nCode, SORVEL_OK);
    EXPECT_EQ(m_dir.List(), (std::vector<std::string>{strPrefix + "ab_cd3fg", "data.sv"}));
}

// The lock holds between processes: another one is refused what this one holds, and
// has it once given back.
TEST_F(StoreFileCTest, AnotherProcessIsRefusedTheLockThisOneHolds) {
    CScratchDir::WriteFile(m_strPath, std::string(4, '\0'));
    // Runs this test program again with the task in its environment and returns the code the child
    // printed, or -1 if it printed nothing. The child opens without waiting, so a held lock gives
    // an answer at once.
    auto OtherOpens = [&](int32_t nMode) {
        CTestPlatform::SetEnvironment(kOtherProcessVariable,
                                      (std::to_string(nMode) + " " + m_strPath).c_str());
        std::string strOut;
        int nStatus = CTestPlatform::RunProgram({SORVEL_TEST_SELF_PATH}, &strOut);
        // Emptied again, or a later run of this program would take itself for the other process;
        // an empty value counts as no task.
        CTestPlatform::SetEnvironment(kOtherProcessVariable, "");
        EXPECT_EQ(nStatus, 0) << strOut;
        // The code, whatever line ending the system's standard output gives it.
        return strOut.empty() ? -1 : std::atoi(strOut.c_str());
    };
    SorvelStoreFile* pFile = nullptr;
    ASSERT_EQ(SorvelStoreFileOpen(m_strPath.c_str(), SORVEL_STORE_FILE_READ, 0, &pFile), SORVEL_OK);
    EXPECT_EQ(OtherOpens(SORVEL_STORE_FILE_READ), static_cast<int>(SORVEL_OK)) << "readers share";
    EXPECT_EQ(OtherOpens(SORVEL_STORE_FILE_CHANGE), static_cast<int>(SORVEL_ERR_BUSY));
    // The read handle must go first: the change below is a separate open, and this process's own
    // shared lock would make it busy.
    SorvelStoreFileClose(pFile);
    ASSERT_EQ(SorvelStoreFileOpen(m_strPath.c_str(), SORVEL_STORE_FILE_CHANGE, 0, &pFile),
              SORVEL_OK);
    EXPECT_EQ(OtherOpens(SORVEL_STORE_FILE_READ), static_cast<int>(SORVEL_ERR_BUSY));
    CStoreHandle store = m_loader.CreateStore();
    ASSERT_EQ(SorvelStoreFileSave(pFile, AsC(*store)), SORVEL_OK)
        << SorvelStoreFileGetMessage(pFile);
    // The save replaced the file that was locked at the open, so this checks that the lock went
    // over to the replacement.
    EXPECT_EQ(OtherOpens(SORVEL_STORE_FILE_READ), static_cast<int>(SORVEL_ERR_BUSY))
        << "the new file is held too";
    SorvelStoreFileClose(pFile);
    EXPECT_EQ(OtherOpens(SORVEL_STORE_FILE_CHANGE), static_cast<int>(SORVEL_OK));
}

// One that waits while another changes the file gets the new file, whole, whenever it
// comes in: before the save, between its renames, or after.
TEST_F(StoreFileCTest, AnOpenThatWaitsGetsTheFileTheHolderSaved) {
    CScratchDir::WriteFile(m_strPath, std::string(4, '\0'));
    SorvelStoreFile* pHolder = nullptr;
    ASSERT_EQ(SorvelStoreFileOpen(m_strPath.c_str(), SORVEL_STORE_FILE_CHANGE, 0, &pHolder),
              SORVEL_OK);
    // The waiter writes these three and the test reads them only after the join, so they need no
    // lock of their own.
    int32_t nCode = -1;
    uint32_t nValue = 0;
    std::string strMessage;
    std::thread waiter([&] {
        CStoreHandle loaded = m_loader.CreateStore();
        SorvelStoreFile* pFile = nullptr;
        // A day: how long it waits is not what this test is about.
        nCode = SorvelStoreFileOpen(m_strPath.c_str(), SORVEL_STORE_FILE_READ, 86400, &pFile);
        // Loaded only if the open succeeded, and nCode then holds the load's outcome, so one value
        // tells of both steps.
        if (nCode == SORVEL_OK) nCode = SorvelStoreFileLoad(pFile, AsC(*loaded));
        strMessage = SorvelStoreFileGetMessage(pFile);
        SorvelStoreFileClose(pFile);
        // The value is read after the handle is closed, from the store in memory; the file is no
        // longer needed.
        if (nCode == SORVEL_OK && loaded->SelectStream("config") == 1) loaded->ReadDWordA(&nValue);
    });
    CStoreHandle store = m_loader.CreateStore();
    store->CreateStream("config");
    store->WriteDWordA(9);
    // EXPECT and not ASSERT: an early return would destroy a thread not yet joined, which ends the
    // whole program.
    EXPECT_EQ(SorvelStoreFileSave(pHolder, AsC(*store)), SORVEL_OK)
        << SorvelStoreFileGetMessage(pHolder);
    // Must come before the join, since the waiter can get the file only once this handle lets it
    // go.
    SorvelStoreFileClose(pHolder);
    waiter.join();
    EXPECT_EQ(nCode, SORVEL_OK) << strMessage;
    EXPECT_EQ(nValue, 9u);
    EXPECT_EQ(m_dir.List(), std::vector<std::string>{"data.sv"}) << "nothing is left beside it";
}

}  // namespace
