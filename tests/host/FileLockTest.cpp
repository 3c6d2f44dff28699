#include "sorvel/FileLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "sorvel/FileException.h"
#include "tests/host/HeldLock.h"
#include "tests/support/FileWatch.h"
#include "tests/support/ScratchDir.h"

namespace {

// What happens just before the file of inode g_nBeforeLockInode is next locked, once.
std::function<void()> g_fnBeforeLock;
ino_t g_nBeforeLockInode = 0;

}  // namespace

// The test's flock, which the host library's calls reach too (the executable comes first
// in the lookup of symbols): it stages, between a lock's open and its flock, what another
// process might do there, with no hook in the library.
extern "C" __attribute__((visibility("default"))) int flock(int hFile, int nOperation) noexcept {
    struct stat st;
    if (g_fnBeforeLock && ::fstat(hFile, &st) == 0 && st.st_ino == g_nBeforeLockInode) {
        std::function<void()> fn = std::move(g_fnBeforeLock);
        g_fnBeforeLock = nullptr;
        fn();
    }
    return static_cast<int>(::syscall(SYS_flock, hFile, nOperation));
}

namespace {

using EMode = CFileLock::EMode;

std::string ErrorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

ino_t InodeOf(int hFile) {
    struct stat st;
    EXPECT_EQ(::fstat(hFile, &st), 0);
    return st.st_ino;
}

ino_t InodeOf(const std::string& strPath) {
    struct stat st;
    EXPECT_EQ(::stat(strPath.c_str(), &st), 0);
    return st.st_ino;
}

class FileLockTest : public ::testing::Test {
protected:
    FileLockTest() { CScratchDir::WriteFile(m_strPath, "store"); }
    std::string Busy(const std::string& strPath) const {
        return strPath +
               ": is being changed by another command; nothing was changed (gave up "
               "at once)";
    }
    CScratchDir m_dir;
    std::string m_strPath = m_dir / "f.sv";
};

TEST_F(FileLockTest, ReadersShareAFileAndAWriterHasItAlone) {
    const struct {
        bool bHeldExclusive;  // what another holds
        EMode eMode;          // what is asked for
        bool bHad;            // it is had at once
    } cases[] = {
        {false, EMode::shared, true},
        {false, EMode::exclusive, false},
        {true, EMode::shared, false},
        {true, EMode::exclusive, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bHeldExclusive ? "excl" : "shared") +
                     (c.eMode == EMode::shared ? " shared" : " excl"));
        CHeldLock held(m_strPath, c.bHeldExclusive);
        CFileLock lock(m_strPath, c.eMode);
        std::string strError = ErrorOf([&] { lock.Acquire(0); });
        EXPECT_EQ(strError, c.bHad ? "(no error)" : Busy(m_strPath));
        EXPECT_EQ(lock.GetDescriptor() >= 0, c.bHad);
        held.Release();
        lock.Acquire(0);
        EXPECT_EQ(InodeOf(lock.GetDescriptor()), InodeOf(m_strPath)) << "had once given back";
    }
}

TEST_F(FileLockTest, AWaiterGetsTheFileThatReplacedTheOneItWaitedFor) {
    CHeldLock held(m_strPath, true);
    ino_t nOld = InodeOf(m_strPath);
    const std::string strNew = m_dir / "new";
    CScratchDir::WriteFile(strNew, "new store");
    CFileWatch watch(m_dir.GetPath(), IN_CLOSE_NOWRITE);
    int aDone[2];
    ASSERT_EQ(::pipe2(aDone, O_CLOEXEC), 0);
    CFileLock lock(m_strPath, EMode::exclusive);
    std::string strError;
    // A day: how long it waits is not what this test is about.
    std::thread waiter([&] {
        strError = ErrorOf([&] { lock.Acquire(86400); });
        ::close(aDone[1]);
    });
    // A try that met the held lock closes the old file again, and the waiter waits.
    EXPECT_EQ(watch.Await(IN_CLOSE_NOWRITE, "f.sv", aDone[0]), "f.sv") << strError;
    // A save puts a new file in place and then gives the old one back.
    EXPECT_EQ(::rename(strNew.c_str(), m_strPath.c_str()), 0);
    held.Release();
    waiter.join();
    ::close(aDone[0]);
    EXPECT_EQ(strError, "(no error)");
    EXPECT_NE(InodeOf(lock.GetDescriptor()), nOld);
    EXPECT_EQ(InodeOf(lock.GetDescriptor()), InodeOf(m_strPath));
}

TEST_F(FileLockTest, AFileReplacedBetweenItsOpenAndItsLockIsLockedAnew) {
    const std::string strNew = m_dir / "new";
    for (EMode eMode : {EMode::shared, EMode::exclusive}) {
        SCOPED_TRACE(eMode == EMode::shared ? "shared" : "exclusive");
        CScratchDir::WriteFile(strNew, "new store");
        ino_t nNew = InodeOf(strNew);
        bool bReplaced = false;
        g_nBeforeLockInode = InodeOf(m_strPath);
        g_fnBeforeLock = [&] { bReplaced = ::rename(strNew.c_str(), m_strPath.c_str()) == 0; };
        CFileLock lock(m_strPath, eMode);
        lock.Acquire(0);
        g_fnBeforeLock = nullptr;
        ASSERT_TRUE(bReplaced) << "the file was not replaced between the open and the lock";
        EXPECT_EQ(InodeOf(lock.GetDescriptor()), nNew) << "the lock is on the file in place";
    }
}

TEST_F(FileLockTest, AMissingFileThatMayBeMadeLocksItsFolder) {
    const std::string strMissing = m_dir / "new.sv";
    CFileLock first(strMissing, EMode::exclusive, true);
    first.Acquire(0);
    EXPECT_TRUE(first.IsMissing());
    EXPECT_EQ(first.GetDescriptor(), -1);
    CFileLock second(strMissing, EMode::exclusive, true);
    EXPECT_EQ(ErrorOf([&] { second.Acquire(0); }), Busy(strMissing));

    // Once the first has made the file, the second locks the file it made.
    CScratchDir::WriteFile(strMissing, "made");
    CFileLock third(strMissing, EMode::exclusive, true);
    third.Acquire(0);
    EXPECT_FALSE(third.IsMissing());
    const std::string strAbsent = m_dir / "absent.sv";
    EXPECT_EQ(ErrorOf([&] { CFileLock(strAbsent, EMode::shared).Acquire(0); }),
              "cannot open '" + strAbsent + "': No such file or directory")
        << "only a lock that may make the file takes a missing one";
}

TEST_F(FileLockTest, ASetIsTakenWholeOrNotAtAllAndTwoNamesOfOneFileShareItsLock) {
    const std::string strOther = m_dir / "other.sv", strLink = m_dir / "link.sv";
    CScratchDir::WriteFile(strOther, "other");
    ASSERT_EQ(::symlink("f.sv", strLink.c_str()), 0);
    {
        CFileLock dest(m_strPath, EMode::exclusive), same(strLink, EMode::shared);
        CFileLock::Acquire({&dest, &same}, 0);
        EXPECT_EQ(same.GetDescriptor(), dest.GetDescriptor());
    }
    CHeldLock held(strOther, true);
    CFileLock dest(m_strPath, EMode::exclusive), source(strOther, EMode::shared);
    EXPECT_EQ(ErrorOf([&] { CFileLock::Acquire({&dest, &source}, 0); }), Busy(strOther));
    EXPECT_EQ(dest.GetDescriptor(), -1) << "the first lock was given back";
    CHeldLock free(m_strPath, true);  // succeeds only if no one holds the file
}

TEST_F(FileLockTest, OnlyARegularFileIsAStoreFileAndNoOpenWaitsForAPipesWriter) {
    const std::string strFifo = m_dir / "fifo";
    ASSERT_EQ(::mkfifo(strFifo.c_str(), 0600), 0);
    int aPipe[2];
    ASSERT_EQ(::pipe2(aPipe, O_CLOEXEC), 0);
    // Standard input from a shell's pipe, as /dev/stdin reaches it.
    const std::string strPipe = "/proc/self/fd/" + std::to_string(aPipe[0]);
    const struct {
        std::string strPath;
        std::string strKind;  // what it is, or "" where a reader reads it
    } cases[] = {
        {m_dir.GetPath(), "a folder"},
        {"/dev/zero", "a device"},
        {strFifo, "a named pipe (FIFO)"},  // no writer: an open that waited would hang here
        {strPipe, ""},
    };
    for (const auto& c : cases) {
        for (EMode eMode : {EMode::shared, EMode::exclusive}) {
            SCOPED_TRACE(c.strPath + (eMode == EMode::shared ? " shared" : " exclusive"));
            CFileLock lock(c.strPath, eMode, true);
            std::string strKind =
                eMode == EMode::exclusive && c.strKind.empty() ? "a pipe" : c.strKind;
            EXPECT_EQ(ErrorOf([&] { lock.Acquire(0); }),
                      strKind.empty() ? "(no error)"
                                      : c.strPath + ": not a store file: it is " + strKind);
            if (strKind.empty()) {
                EXPECT_TRUE(S_ISFIFO(lock.GetStatus().st_mode));
            }
        }
    }
    struct stat st;
    EXPECT_EQ(::lstat(strFifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO stays";
    ::close(aPipe[0]);
    ::close(aPipe[1]);
}

TEST_F(FileLockTest, AChangeOfALinkedFileLocksTheFileAndFindsItsFolder) {
    const std::string strLink = m_dir / "link.sv";
    ASSERT_EQ(::symlink("f.sv", strLink.c_str()), 0);
    CFileLock lock(strLink, EMode::exclusive);
    lock.Acquire(0);
    EXPECT_EQ(InodeOf(lock.GetDescriptor()), InodeOf(m_strPath));
    ASSERT_NE(lock.GetPlace(), nullptr);
    EXPECT_EQ(lock.GetPlace()->GetName(), "f.sv");
    EXPECT_TRUE(lock.GetPlace()->IsLink());
    EXPECT_EQ(ErrorOf([&] { CFileLock(m_strPath, EMode::shared).Acquire(0); }), Busy(m_strPath))
        << "the file behind the link is what is locked";
}

}  // namespace
