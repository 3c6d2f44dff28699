// merge --dry-run and copy --dry-run say exactly what the real command says, from the same
// transfer, and change nothing: no file made or replaced, no temporary file. They refuse
// what the real command refuses, in the same line.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/tools/CliFixture.h"
#include "tests/tools/NobodyProgram.h"

namespace {

class DryRunTest : public CliTest {
protected:
    // Runs the dry run, checks that no file changed or appeared, then runs the real command
    // and checks that it printed the same.
    void ExpectSameLines(const std::vector<std::string>& args) {
        std::vector<std::string> files = m_dir.List();
        std::vector<std::string> before;
        for (const std::string& strName : files) before.push_back(Contents(Path(strName)));
        std::vector<std::string> dry = args;
        dry.insert(dry.begin() + 1, "--dry-run");
        CProgramResult dryRun = Run(dry);
        ExpectSuccess(dryRun);
        EXPECT_EQ(m_dir.List(), files) << "the dry run made or removed a file";
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(Contents(Path(files[i])), before[i]) << files[i] << " changed";
        CProgramResult real = Run(args);
        ExpectSuccess(real);
        EXPECT_NE(real.m_strOut, "");
        EXPECT_EQ(dryRun.m_strOut, real.m_strOut);
    }
};

TEST_F(DryRunTest, MergeSaysWhatItWouldDoAndChangesNothing) {
    const std::string strDest =
        MakeFile("dest.sv", CImageBuilder().Add("a", 2, "dest a").Add("b", 5, "dest b").String());
    const std::string strFirst = MakeFile("first.sv", CImageBuilder()
                                                          .Add("b", 4, "x")
                                                          .Add("a", 3, "x")
                                                          .Add("c", 1, "x")
                                                          .Add("d", 0, "x")
                                                          .String());
    // The second source meets the destination as the first left it: 'a' at 3 now.
    const std::string strSecond =
        MakeFile("second.sv", CImageBuilder().Add("a", 3, "y").Add("c", 0, "y").String());
    ExpectSameLines({"merge", strDest, strFirst, strSecond});
}

TEST_F(DryRunTest, CopyIntoAFileOrIntoNoneSaysWhatItWouldDoAndChangesNothing) {
    const std::string strSource =
        MakeFile("src.sv", CImageBuilder().Add("a", 2, "src a").Add("b", 1, "src b").String());
    ExpectSameLines({"copy", strSource, Path("new.sv")});
    MakeFile("old.sv", CImageBuilder().Add("a", 9, "old a").String());
    ExpectSameLines({"copy", strSource, Path("old.sv")});
}

TEST_F(DryRunTest, ADryRunRefusesWhatTheCommandRefuses) {
    const std::string strTwice =
        MakeFile("twice.sv", CImageBuilder().Add("x", 1, "").Add("x", 2, "").String());
    const std::string strGood = MakeFile("good.sv", CImageBuilder().Add("x", 1, "").String());
    const std::string strLine = "sorvel: " + strTwice +
                                ": records 1 ('x') at byte 4 and 2 ('x') at byte 14 name one "
                                "stream; loading would keep only record 2, so no file was changed "
                                "(--keep-later changes it keeping only record 2)";
    ExpectFailure(Run({"merge", "--dry-run", strGood, strTwice}), 1, strLine);
    ExpectFailure(Run({"copy", "--dry-run", strTwice, strGood}), 1, strLine);
}

// A dry run only reads, so it shares every file: it goes ahead beside a reader that holds
// the destination, where the real command must wait for it; and it leaves the debris of
// a killed save alone.
TEST_F(DryRunTest, ADryRunOnlySharesItsFiles) {
    const std::string strDest = MakeFile("dest.sv", CImageBuilder().Add("a", 1, "old").String());
    const std::string strSource = MakeFile("src.sv", CImageBuilder().Add("a", 2, "new").String());
    const std::string strDebris = MakeFile(".dest.sv.sorvel-Kil1ed", "half a save");
    int hReader = ::open(strDest.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(hReader, 0);
    ASSERT_EQ(::flock(hReader, LOCK_SH), 0);
    const std::string strLine =
        strSource + ": carried over 'a': source version 2, destination version 1\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"merge", "--dry-run", "--wait", "0", strDest, strSource},
          std::vector<std::string>{"copy", "--dry-run", "--wait", "0", strSource, strDest}}) {
        CProgramResult result = Run(args);
        ExpectSuccess(result);
        EXPECT_EQ(result.m_strOut, strLine) << args[0];
    }
    EXPECT_TRUE(CScratchDir::Exists(strDebris)) << "a dry run removes nothing";
    ExpectFailure(Run({"merge", "--wait", "0", strDest, strSource}), 1,
                  "sorvel: " + strDest +
                      ": is being changed by another command; nothing was changed (gave up at "
                      "once; --wait SECONDS sets how long to wait)");
    ::close(hReader);
    ExpectSuccess(Run({"merge", strDest, strSource}));
    EXPECT_FALSE(CScratchDir::Exists(strDebris)) << "the real merge removes it under its lock";
}

// Every file under strFolder, as a map from its path to its kind, owner, mode and bytes
// (a link's text; a named pipe is never opened).
void Snapshot(const std::string& strFolder, std::map<std::string, std::string>& files) {
    DIR* pDir = ::opendir(strFolder.c_str());
    ASSERT_NE(pDir, nullptr) << strFolder;
    while (const dirent* pEntry = ::readdir(pDir)) {
        const std::string strName = pEntry->d_name;
        if (strName == "." || strName == "..") continue;
        const std::string strPath = strFolder + "/" + strName;
        struct stat st;
        if (::lstat(strPath.c_str(), &st) != 0) {
            ADD_FAILURE() << "cannot look at " << strPath;
            continue;
        }
        std::string& strState = files[strPath];
        strState = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                   std::to_string(st.st_nlink) + ": ";
        if (S_ISREG(st.st_mode)) strState += CScratchDir::ReadFile(strPath);
        if (S_ISLNK(st.st_mode)) {
            char ach[4096];
            ssize_t n = ::readlink(strPath.c_str(), ach, sizeof ach);
            strState.append(ach, n > 0 ? static_cast<size_t>(n) : 0);
        }
        if (S_ISDIR(st.st_mode)) Snapshot(strPath, files);
    }
    ::closedir(pDir);
}

// Each refusal of the real command, met by its dry run: the same line, the same exit
// status, nothing printed before it, and no file changed or made by either. Rows that
// need a user without root's rights run the program as nobody when the test is root.
TEST_F(DryRunTest, ADryRunIsRefusedWhereTheCommandIsInTheSameLine) {
    const bool bRoot = ::geteuid() == 0;
    const std::string strWhyNoUser = bRoot ? CNobodyProgram::WhyNot(m_dir.GetPath()) : "";
    const bool bUser = strWhyNoUser.empty();
    // nobody passes through the scratch folder and reads what the rows read.
    ASSERT_EQ(::chmod(m_dir.GetPath().c_str(), 0755), 0);
    const uid_t nUser = bRoot ? CNobodyProgram::kUid : ::geteuid();
    const gid_t nGroup = bRoot ? CNobodyProgram::kGid : ::getegid();

    const std::string strSource = MakeFile("src.sv", CImageBuilder().Add("s", 9, "new").String());
    const std::string strDest = MakeFile("dest.sv", CImageBuilder().Add("s", 1, "old").String());
    const std::string strLinked = MakeFile("linked.sv", CImageBuilder().Add("s", 1, "").String());
    ASSERT_EQ(::link(strLinked.c_str(), Path("linked2.sv").c_str()), 0);
    const std::string strFifo = Path("fifo.sv");
    ASSERT_EQ(::mkfifo(strFifo.c_str(), 0644), 0);
    const std::string strTwice =
        MakeFile("twice.sv", CImageBuilder().Add("x", 1, "").Add("x", 2, "").String());
    // Another command changes busy.sv all along.
    const std::string strBusy = MakeFile("busy.sv", CImageBuilder().String());
    int hWriter = ::open(strBusy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(hWriter, 0);
    ASSERT_EQ(::flock(hWriter, LOCK_EX), 0);
    const std::string strMissing = Path("no/such/x.sv");
    // Another user's link in a folder that everyone may write to, sticky as /tmp is.
    ASSERT_EQ(::mkdir(Path("sticky").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(Path("sticky").c_str(), 01777), 0);
    const std::string strStickyLink = Path("sticky/l.sv");
    ASSERT_EQ(::symlink("../dest.sv", strStickyLink.c_str()), 0);
    const bool bOtherUsersLink =
        bRoot && ::lchown(strStickyLink.c_str(), CNobodyProgram::kUid, CNobodyProgram::kGid) == 0;
    // A folder open to all, holding a file the user may not write.
    ASSERT_EQ(::mkdir(Path("open").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(Path("open").c_str(), 0777), 0);
    const std::string strReadOnly =
        MakeFile("open/ro.sv", CImageBuilder().Add("s", 1, "old").String());
    ASSERT_EQ(::chmod(strReadOnly.c_str(), bRoot ? 0644 : 0444), 0);
    // A folder the user may not write, holding a file of the user's own.
    ASSERT_EQ(::mkdir(Path("shut").c_str(), 0700), 0);
    const std::string strShut = MakeFile("shut/mine.sv", CImageBuilder().Add("s", 1, "").String());
    ASSERT_EQ(::chown(strShut.c_str(), nUser, nGroup), 0);
    ASSERT_EQ(::chmod(Path("shut").c_str(), 0555), 0);
    // shut/ is opened again at the end, so that the scratch folder goes with all it holds.
    struct CReopen {
        std::string m_strFolder;
        ~CReopen() { ::chmod(m_strFolder.c_str(), 0755); }
    } reopen{Path("shut")};

    std::map<std::string, std::string> before;
    Snapshot(m_dir.GetPath(), before);

    enum class ERunner { self, user, otherUsersLink };
    const std::string strLinks =
        ": the file has 2 names (hard links), and a change would reach this one alone; nothing "
        "was changed (--split-links changes it under this name only)";
    const std::string strFifoLine = ": not a store file: it is a named pipe (FIFO)";
    const std::string strTwiceLine =
        strTwice +
        ": records 1 ('x') at byte 4 and 2 ('x') at byte 14 name one stream; loading would keep "
        "only record 2, so no file was changed (--keep-later changes it keeping only record 2)";
    const std::string strBusyLine = strBusy +
                                    ": is being changed by another command; nothing was changed "
                                    "(gave up at once; --wait SECONDS sets how long to wait)";
    const std::string strStickyLine =
        strStickyLink +
        ": is a symbolic link that another user made in a folder that everyone may write to "
        "(sticky), and such links are not followed; name the file it points to";
    const std::string strNotWritable = ": not writable: Permission denied; nothing was changed";
    const std::string strShutFolder =
        ": not saved: cannot make a temporary file in '" + Path("shut") + "': Permission denied";
    const struct {
        std::vector<std::string> args;  // the real command's, after --wait 0
        std::string strLine;            // after "sorvel: "
        ERunner eRunner;
    } cases[] = {
        {{"merge", strLinked, strSource}, strLinked + strLinks, ERunner::self},
        {{"copy", strSource, strLinked}, strLinked + strLinks, ERunner::self},
        {{"merge", strFifo, strSource}, strFifo + strFifoLine, ERunner::self},
        {{"copy", strSource, strFifo}, strFifo + strFifoLine, ERunner::self},
        {{"merge", strTwice, strSource}, strTwiceLine, ERunner::self},
        {{"copy", strTwice, strDest}, strTwiceLine, ERunner::self},
        {{"merge", strBusy, strSource}, strBusyLine, ERunner::self},
        {{"copy", strSource, strBusy}, strBusyLine, ERunner::self},
        {{"merge", strMissing, strSource},
         "cannot open '" + strMissing + "': No such file or directory",
         ERunner::self},
        {{"copy", strSource, strMissing},
         strMissing + ": not saved: cannot make a temporary file in '" + Path("no/such") +
             "': No such file or directory; no file was made",
         ERunner::self},
        {{"merge", strStickyLink, strSource}, strStickyLine, ERunner::otherUsersLink},
        {{"copy", strSource, strStickyLink}, strStickyLine, ERunner::otherUsersLink},
        {{"merge", strReadOnly, strSource}, strReadOnly + strNotWritable, ERunner::user},
        {{"copy", strSource, strReadOnly}, strReadOnly + strNotWritable, ERunner::user},
        {{"merge", strShut, strSource},
         strShut + strShutFolder + "; the file is unchanged",
         ERunner::user},
        {{"copy", strSource, strShut},
         strShut + strShutFolder + "; the file is unchanged",
         ERunner::user},
        {{"copy", strSource, Path("shut/new.sv")},
         Path("shut/new.sv") + strShutFolder + "; no file was made",
         ERunner::user},
    };
    std::string strNotRun;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        if ((c.eRunner == ERunner::user && !bUser) ||
            (c.eRunner == ERunner::otherUsersLink && !bOtherUsersLink)) {
            strNotRun += "\n  " + c.strLine;
            continue;
        }
        std::vector<std::string> real = {"--wait", "0"};
        real.insert(real.end(), c.args.begin(), c.args.end());
        std::vector<std::string> dry = real;
        dry.insert(dry.begin() + 3, "--dry-run");
        for (const std::vector<std::string>& args : {dry, real}) {
            CProgramResult result =
                c.eRunner == ERunner::user && bRoot ? CNobodyProgram::Run(args) : Run(args);
            ExpectFailure(result, 1, "sorvel: " + c.strLine);
            EXPECT_EQ(result.m_strOut, "") << "refused before any stream is carried";
            std::map<std::string, std::string> after;
            Snapshot(m_dir.GetPath(), after);
            EXPECT_EQ(after, before);
        }
    }
    ::close(hWriter);
    if (!strNotRun.empty()) {
        GTEST_SKIP() << "rows not run ("
                     << (bRoot ? "as root, a user without its rights: " + strWhyNoUser
                               : std::string("another user's link needs root to make it"))
                     << "):" << strNotRun;
    }
}

}  // namespace
