// Store paths that another party controls: a named pipe that no one writes, another
// user's link in a shared sticky folder, and a second host changing the same file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "host/ModuleLoader.h"
#include "sorvel/storefile_c.h"
#include "tests/tools/CliFixture.h"

namespace {

// The links of the sticky folder test are given to this uid, so that their owner differs from both
// the caller and the folder's owner, which are root there.
constexpr uid_t kOtherUser = 65534;  // nobody

class ForeignFileTest : public CliTest {
protected:
    // Writes an image with the single record "s", version 1, holding "data". The tests use it as
    // the sound operand beside the foreign path, so that a failure can only come from the foreign
    // one.
    std::string MakeStore(const std::string& strName) const {
        return MakeFile(strName, CImageBuilder().Add("s", 1, "data").String());
    }
};

// A plain open of a FIFO blocks until its other end is opened too. No one opens it here, so a
// command that did so would hang instead of reporting the line expected below.
TEST_F(ForeignFileTest, EveryCommandGivenAFifoWithNoWriterEndsAtOnceAndTheFifoStays) {
    const std::string strFifo = Path("fifo.sv"), strGood = MakeStore("good.sv");
    ASSERT_EQ(::mkfifo(strFifo.c_str(), 0600), 0);
    // One message serves for the whole table: it names the FIFO whichever operand it was, and does
    // not depend on the command.
    const std::string strLine =
        "sorvel: " + strFifo + ": not a store file: it is a named pipe (FIFO)";
    // The FIFO stands as source and as target, and as first and second operand, because a command
    // may open its operands by different paths. merge and copy therefore appear twice, once with
    // the FIFO on each side.
    const std::vector<std::vector<std::string>> commands = {
        {"ls", strFifo},
        {"cat", strFifo, "s"},
        {"dump", strFifo},
        {"read", strFifo, "s", "u8"},
        {"check", strFifo},
        {"stat", strFifo},
        {"tree", strFifo},
        {"diff", strGood, strFifo},
        {"new", "--force", strFifo},
        {"write", strFifo, "s", "u8:1"},
        {"put", strFifo, "s", strGood},
        {"rm", strFifo, "s"},
        {"version", strFifo, "s", "2"},
        {"merge", strFifo, strGood},
        {"merge", strGood, strFifo},
        {"copy", strFifo, Path("copy.sv")},
        {"copy", strGood, strFifo},
        {"export", strFifo, Path("out")},
        {"import", strFifo, m_dir / "nothing"},
    };
    // import needs an existing folder, or it could fail over that one and hide what it says of the
    // FIFO.
    ASSERT_EQ(::mkdir((m_dir / "nothing").c_str(), 0700), 0);
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        CProgramResult result = Run(args);
        // diff reports trouble with exit code 2, the other commands with 1.
        EXPECT_EQ(result.m_nExitCode, args[0] == "diff" ? 2 : 1) << result.Describe();
        EXPECT_EQ(result.m_strErr, strLine + "\n");
        // Looked at after each command, so that one which replaced or removed the FIFO is named by
        // the trace. lstat gives the type of the path itself without opening it.
        struct stat st;
        ASSERT_EQ(::lstat(strFifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO stays";
    }
    // A refused source must not leave an empty or half-made target behind.
    EXPECT_FALSE(CScratchDir::Exists(Path("copy.sv")));
    EXPECT_FALSE(CScratchDir::Exists(Path("out")));
}

TEST_F(ForeignFileTest, AnotherUsersLinkInAStickyFolderIsRefusedByEveryCommand) {
    // The lchown to kOtherUser below needs root's rights, so for other users the test is skipped
    // rather than failed.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a link that another user owns";
    ASSERT_EQ(::mkdir(Path("secret").c_str(), 0700), 0);
    const std::string strVictim = MakeFile("secret/victim", "root's own");
    ASSERT_EQ(::mkdir(Path("sticky").c_str(), 0777), 0);
    // mkdir's mode is cut by the umask, so chmod sets the full 01777: writable by everyone, with
    // the sticky bit.
    ASSERT_EQ(::chmod(Path("sticky").c_str(), 01777), 0);
    // l1 leads to a file that exists and l2 to a name that does not. The first would show a victim
    // overwritten, the second a file created through the link.
    const std::string strToVictim = Path("sticky/l1"), strToNew = Path("sticky/l2");
    ASSERT_EQ(::symlink(strVictim.c_str(), strToVictim.c_str()), 0);
    ASSERT_EQ(::symlink(Path("secret/newfile").c_str(), strToNew.c_str()), 0);
    // lchown changes the owner of the link itself; chown would follow it to the victim, and fail
    // on the missing target of l2.
    for (const std::string& strLink : {strToVictim, strToNew})
        ASSERT_EQ(::lchown(strLink.c_str(), kOtherUser, kOtherUser), 0);
    const std::string strGood = MakeStore("good.sv"), strDir = Path("in");
    ASSERT_EQ(::mkdir(strDir.c_str(), 0700), 0);
    MakeFile("in/x", "x");

    const std::vector<std::vector<std::string>> commands = {
        {"new", "--force", strToVictim},
        {"new", strToNew},
        {"write", strToVictim, "s", "u8:1"},
        {"put", strToVictim, "s", strGood},
        {"rm", strToVictim, "s"},
        {"version", strToVictim, "s", "2"},
        {"merge", strToVictim, strGood},
        {"copy", strGood, strToNew},
        {"copy", strGood, strToVictim},
        {"import", strToNew, strDir},
        // Readers too: the link would steer them to any file root may read.
        {"ls", strToVictim},
        {"cat", strToVictim, "s"},
        {"check", strToVictim},
        {"copy", strToVictim, Path("stolen.sv")},
    };
    for (const auto& args : commands) {
        // The last argument is needed in the trace: the two copies from good.sv differ only there.
        SCOPED_TRACE(args[0] + " " + args[1] + " " + args.back());
        CProgramResult result = Run(args);
        EXPECT_EQ(result.m_nExitCode, 1) << result.Describe();
        // Only the reason is searched for, since the link named in the message varies with the
        // command.
        EXPECT_NE(result.m_strErr.find("a symbolic link that another user made in a folder that "
                                       "everyone may write to (sticky)"),
                  std::string::npos)
            << result.m_strErr;
        // Checked within the loop, so that damage is put down to the command that did it and not
        // found only at the end.
        EXPECT_EQ(Contents(strVictim), "root's own");
        EXPECT_FALSE(CScratchDir::Exists(Path("secret/newfile")));
        EXPECT_FALSE(CScratchDir::Exists(Path("stolen.sv")));
    }
    // The link of the folder's owner (root here) is followed, as the system follows it.
    ASSERT_EQ(::lchown(strToNew.c_str(), 0, 0), 0);
    // The same link that was refused above now works after nothing but a change of owner. This
    // shows that the refusals came from the ownership and not from the link being a link.
    ExpectSuccess(Run({"new", strToNew}));
    EXPECT_TRUE(CScratchDir::Exists(Path("secret/newfile")));
}

// A C host changes one stream of the file through the host library while the program
// adds streams to it: neither loses the other's update.
TEST_F(ForeignFileTest, ACHostAndTheProgramOnOneFileLoseNoUpdate) {
    constexpr int kEach = 30;
    // Stream "c" starts as four zero bytes, a u32 counter at 0, which the host raises by one in
    // each of its rounds.
    const std::string strPath =
        MakeFile("shared.sv", CImageBuilder().Add("c", 1, std::string(4, '\0')).String());
    // Declared before the thread and used by it, so the thread must be joined before the loader
    // goes out of scope.
    CModuleLoader loader(SORVEL_TEST_MODULE_PATH);
    std::thread host([&] {
        for (int i = 0; i < kEach; ++i) {
            // Each round loads the file into a new store, so that streams the program has added
            // since the last round are part of what is saved. A store kept from an earlier round
            // would write the file back without them.
            CStoreHandle store = loader.CreateStore();
            OVSorvelC* pStore = reinterpret_cast<OVSorvelC*>(store.Get());
            SorvelStoreFile* pFile = nullptr;
            // The file stays open from before the load until after the save, which makes reading,
            // adding and writing one step towards the program. A failed ASSERT here leaves only
            // the lambda; the missing rounds then show in the final count.
            ASSERT_EQ(SorvelStoreFileOpen(strPath.c_str(), SORVEL_STORE_FILE_CHANGE, 60, &pFile),
                      SORVEL_OK)
                << SorvelStoreFileGetMessage(pFile);
            ASSERT_EQ(SorvelStoreFileLoad(pFile, pStore), SORVEL_OK)
                << SorvelStoreFileGetMessage(pFile);
            uint32_t nCount = 0;
            store->SelectStream("c");
            store->ReadDWordA(&nCount);
            // Selected again so that the write begins where the read did and replaces the counter
            // instead of following it.
            store->SelectStream("c");
            store->WriteDWordA(nCount + 1);
            ASSERT_EQ(SorvelStoreFileSave(pFile, pStore), SORVEL_OK)
                << SorvelStoreFileGetMessage(pFile);
            SorvelStoreFileClose(pFile);
        }
    });
    for (int i = 0; i < kEach; ++i)
        ExpectSuccess(Run({"--wait", "60", "write", strPath, "cli" + std::to_string(i), "u8:1"}));
    // Both sides must be done before the file is judged, or the count could still be short.
    host.join();
    // A lost host update would leave the counter under 30: two rounds that both read 7 would both
    // write 8.
    EXPECT_EQ(Run({"read", strPath, "c", "u32"}).m_strOut, std::to_string(kEach) + "\n");
    CProgramResult listing = Run({"ls", strPath});
    for (int i = 0; i < kEach; ++i) {
        // The quotes belong to the search: without them "cli1" would also be found in "cli10", and
        // its loss would go unseen.
        EXPECT_NE(listing.m_strOut.find("'cli" + std::to_string(i) + "'"), std::string::npos)
            << "cli" << i << " lost:\n"
            << listing.m_strOut;
    }
}

}  // namespace
