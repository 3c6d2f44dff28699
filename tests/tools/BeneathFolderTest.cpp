// CBeneathFolder: paths opened beneath a folder's descriptor, refused when they are not
// plain, reach no regular file or meet a link (or, following links, when a link leads
// out), the same by openat2 and by the walk alone; and the tree walked without entering a
// link.
#include "tools/files/BeneathFolder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ScratchDir.h"
#include "tools/text/ToolError.h"

namespace {

using ELinks = CBeneathFolder::ELinks;
using EResolve = CBeneathFolder::EResolve;

// Gives each test a scratch folder and short helpers that take names relative to it. Opened()
// turns both outcomes of OpenFile, bytes or a thrown CToolError, into one string, so a table of
// cases can hold either as plain text.
class BeneathFolderTest : public ::testing::Test {
protected:
    // Expected messages and absolute link texts need the real path, because the scratch folder may
    // itself lie beneath a symbolic link. realpath allocates its result when given a null buffer,
    // so the copy in m_strReal is followed by free.
    BeneathFolderTest() {
        char* psz = ::realpath(m_dir.GetPath().c_str(), nullptr);
        m_strReal = psz;
        ::free(psz);
    }
    // mkdir makes one level only, so callers list a parent before its children. A failure is
    // reported but does not stop the test.
    void Folder(const std::string& strName) const {
        EXPECT_EQ(::mkdir((m_dir / strName).c_str(), 0755), 0) << strName;
    }
    // strText is stored in the link as it stands and is not looked up, so it may dangle, loop or
    // lead out. A relative text counts from the folder that holds the link, not from m_dir.
    void Link(const std::string& strText, const std::string& strName) const {
        EXPECT_EQ(::symlink(strText.c_str(), (m_dir / strName).c_str()), 0) << strName;
    }
    // What OpenFile gives: "=" and the file's bytes, or the fault's line.
    static std::string Opened(const CBeneathFolder& folder, const std::string& strPath,
                              ELinks eLinks) {
        // OpenFile fills this in; the checks below rely on it describing the very file that was
        // opened.
        struct stat st;
        try {
            CBeneathFolder::CHandle file = folder.OpenFile(strPath, eLinks, st);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << strPath;
            // A fifo without a writer would hang a plain open, so files are opened with
            // O_NONBLOCK. The flag must be gone again from the descriptor handed out.
            EXPECT_EQ(::fcntl(file.Get(), F_GETFL) & O_NONBLOCK, 0) << strPath << " reads block";
            // One byte more than the reported size, so that a file longer than st_size shows up as
            // a wrong count instead of being cut to fit.
            std::string strBytes(static_cast<size_t>(st.st_size) + 1, '\0');
            ssize_t n = ::read(file.Get(), &strBytes[0], strBytes.size());
            EXPECT_EQ(n, st.st_size) << strPath;
            // read gives -1 on failure, which must not be cast to a huge size.
            strBytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
            // The "=" keeps a file's bytes apart from a fault's line, whatever the file holds.
            return "=" + strBytes;
        } catch (const CToolError& e) {
            return e.what();
        }
    }

    CScratchDir m_dir;
    std::string m_strReal;  // the scratch folder with links resolved
};

// Runs one table of paths through both link policies and both ways of resolving, so a difference
// between openat2 and the walk fails on the same expected text. The links cover staying inside,
// leaving by "..", leaving by an absolute path, looping and dangling.
TEST_F(BeneathFolderTest, OpensARegularFileBeneathAndFollowsOnlyLinksThatStayInside) {
    // topx begins with the name top, which catches an inside test that compares path prefixes
    // without a separator.
    for (const char* psz : {"top", "top/sub", "top/sub/deeper", "topx"}) Folder(psz);
    CScratchDir::WriteFile(m_dir / "top/a", "A");
    CScratchDir::WriteFile(m_dir / "top/sub/b", "B");
    CScratchDir::WriteFile(m_dir / "top/sub/deeper/c", "C");
    CScratchDir::WriteFile(m_dir / "outside", "secret");
    CScratchDir::WriteFile(m_dir / "topx/secret", "secret");
    // Has no writer, so opening it for reading would wait unless the open is non-blocking.
    ASSERT_EQ(::mkfifo((m_dir / "top/fifo").c_str(), 0600), 0);
    Link("a", "top/link-a");
    Link("sub", "top/link-sub");
    // Counts from top/sub, so ".." reaches top and the link ends at top/a, still inside.
    Link("../a", "top/sub/up");
    Link("../sub", "top/sub/up-sub");
    Link(".", "top/dot");
    Link("../outside", "top/out");
    // From top this goes into sub, back to top and then one above it, so it leaves only at its
    // second "..".
    Link("sub/../../outside", "top/deep-out");
    Link("../topx/secret", "top/prefix");
    // Steps above top and straight back by the folder's own name, which counts as inside when
    // links are followed. The link top/round also ends at top/a but passes through topx, and is
    // refused.
    Link("../top/a", "top/back-in");
    Link("../topx/../top/a", "top/round");
    // Built from the real path, so that the text agrees with the folder's real path even if the
    // scratch path holds a link.
    Link(m_strReal + "/top/sub/b", "top/abs-in");
    Link(m_strReal + "/outside", "top/abs-out");
    Link("loop", "top/loop");
    Link("nowhere", "top/dangling");

    const std::string strTop = m_dir / "top";
    // Messages name the folder as it was given to the constructor, not its real path.
    auto NotInside = [&](const std::string& strPath) {
        return "the file '" + strPath + "' is not a path inside " + strTop +
               " (no \"..\", \".\", empty part or leading \"/\")";
    };
    auto NoFile = [&](const std::string& strPath) {
        return "no file '" + strPath + "' in " + strTop;
    };
    auto NotRegular = [](const std::string& strPath) {
        return "the file '" + strPath + "' is not a regular file";
    };
    auto IsLink = [](const std::string& strPath) {
        return "the file '" + strPath + "' is a symbolic link";
    };
    auto Through = [](const std::string& strPath, const std::string& strLink) {
        return "the file '" + strPath + "' is reached through the symbolic link '" + strLink + "'";
    };
    // Here the folder appears as given but the target by its real path, with the rest of the
    // link's text unresolved: 'round' is shown as topx/../top/a.
    auto LeadsOut = [&](const std::string& strPath, const std::string& strTo) {
        return "the file '" + strPath + "' leads out of " + strTop + " (to " + m_strReal + "/" +
               strTo + ")";
    };
    // A path that is not plain fails alike under both policies. For links the results differ:
    // refusing names the link itself, or the first link on the way, while following gives the
    // target's outcome.
    const struct {
        std::string strPath, strRefusing, strFollowing;
    } cases[] = {
        {"a", "=A", "=A"},
        {"sub/deeper/c", "=C", "=C"},
        {"../outside", NotInside("../outside"), NotInside("../outside")},
        {m_dir / "outside", NotInside(m_dir / "outside"), NotInside(m_dir / "outside")},
        {"sub//b", NotInside("sub//b"), NotInside("sub//b")},
        {"./a", NotInside("./a"), NotInside("./a")},
        {"sub/", NotInside("sub/"), NotInside("sub/")},
        {"missing", NoFile("missing"), NoFile("missing")},
        {"a/b", NoFile("a/b"), NoFile("a/b")},
        {"sub", NotRegular("sub"), NotRegular("sub")},
        // Opened without blocking, though nothing writes to it.
        {"fifo", NotRegular("fifo"), NotRegular("fifo")},
        {"link-a", IsLink("link-a"), "=A"},
        {"link-sub/b", Through("link-sub/b", "link-sub"), "=B"},
        {"sub/up", IsLink("sub/up"), "=A"},
        {"sub/up-sub/deeper/c", Through("sub/up-sub/deeper/c", "sub/up-sub"), "=C"},
        {"dot/a", Through("dot/a", "dot"), "=A"},
        {"dot", IsLink("dot"), NotRegular("dot")},
        {"back-in", IsLink("back-in"), "=A"},
        {"abs-in", IsLink("abs-in"), "=B"},
        {"out", IsLink("out"), LeadsOut("out", "outside")},
        {"deep-out", IsLink("deep-out"), LeadsOut("deep-out", "outside")},
        {"abs-out", IsLink("abs-out"), LeadsOut("abs-out", "outside")},
        // A sibling whose name begins with the folder's is outside it.
        {"prefix", IsLink("prefix"), LeadsOut("prefix", "topx/secret")},
        // Once outside, nothing there is looked at: not even a way back in.
        {"round", IsLink("round"), LeadsOut("round", "topx/../top/a")},
        {"loop", IsLink("loop"), "the file 'loop' goes through more than 40 symbolic links"},
        {"dangling", IsLink("dangling"), NoFile("dangling")},
    };
    // The folder is made anew for each way of resolving, and both must give the same strings.
    for (EResolve eResolve : {EResolve::kernelFirst, EResolve::walkOnly}) {
        const CBeneathFolder folder(strTop, eResolve);
        EXPECT_EQ(folder.GetRealPath(), m_strReal + "/top");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.strPath + (eResolve == EResolve::walkOnly ? " by the walk" : ""));
            EXPECT_EQ(Opened(folder, c.strPath, ELinks::refuse), c.strRefusing);
            EXPECT_EQ(Opened(folder, c.strPath, ELinks::followInside), c.strFollowing);
        }
    }
}

// Links are refused beneath the folder, but the folder's own path may be one. The real path must
// then be the target's, not the link's.
TEST_F(BeneathFolderTest, TheFolderItselfIsOpenedThroughALinkButMustBeAFolder) {
    Folder("real");
    CScratchDir::WriteFile(m_dir / "real/f", "F");
    CScratchDir::WriteFile(m_dir / "file", "");
    Link("real", "link");
    const CBeneathFolder folder(m_dir / "link");
    EXPECT_EQ(folder.GetRealPath(), m_strReal + "/real");
    EXPECT_EQ(Opened(folder, "f", ELinks::refuse), "=F");

    // The faults separate a missing folder, a path that exists but is a regular file, and a path
    // that runs through a regular file. In the expected texts "/" binds tighter than "+", so each
    // path is joined before the words are added.
    const struct {
        std::string strFolder, strFault;
    } cases[] = {
        {m_dir / "none",
         "cannot open the folder '" + m_dir / "none" + "': No such file or directory"},
        {m_dir / "file", m_dir / "file" + ": not a folder"},
        {m_dir / "file/x", "cannot open the folder '" + m_dir / "file/x" + "': Not a directory"},
    };
    // The constructor has to throw; if it returns, ADD_FAILURE records that and the loop goes on.
    for (const auto& c : cases) {
        try {
            CBeneathFolder refused(c.strFolder);
            ADD_FAILURE() << c.strFolder << " opened";
        } catch (const CToolError& e) {
            EXPECT_EQ(std::string(e.what()), c.strFault);
        }
    }
}

// Covers a file at the top, one two levels down, a fifo, an empty folder and two links to folders,
// one leading out and one staying inside.
TEST_F(BeneathFolderTest, WalkGivesEveryEntryButFoldersAndNeverEntersALink) {
    for (const char* psz : {"top", "top/sub", "top/sub/deeper", "top/empty", "elsewhere"})
        Folder(psz);
    CScratchDir::WriteFile(m_dir / "top/a", "A");
    CScratchDir::WriteFile(m_dir / "top/sub/deeper/c", "CC");
    CScratchDir::WriteFile(m_dir / "elsewhere/secret", "secret");
    ASSERT_EQ(::mkfifo((m_dir / "top/sub/fifo").c_str(), 0600), 0);
    Link("../elsewhere", "top/out");
    // Points to a sibling folder inside the tree. Entering it would list c a second time, as
    // sub/in/c.
    Link("deeper", "top/sub/in");

    // Each entry comes with the folder that holds it.
    std::vector<std::pair<std::string, std::string>> entries;
    CBeneathFolder(m_dir / "top")
        .Walk([&](const std::string& strPath, const struct stat& st, const struct stat& stIn) {
            // S_ISLNK can hold only if st describes the link itself and not what it points to.
            std::string strKind = S_ISREG(st.st_mode)    ? "file " + std::to_string(st.st_size)
                                  : S_ISLNK(st.st_mode)  ? "link"
                                  : S_ISFIFO(st.st_mode) ? "fifo"
                                                         : "other";
            // For an entry at the top rfind gives npos, and npos + 1 wraps to 0, so the folder
            // part is empty and top itself is examined. For "sub/deeper/c" it is "sub/deeper/".
            const size_t nSlash = strPath.rfind('/');
            struct stat stFolder;
            EXPECT_EQ(::stat((m_dir / "top/" + strPath.substr(0, nSlash + 1)).c_str(), &stFolder),
                      0);
            // Device and inode together identify a folder, however its path is written.
            EXPECT_TRUE(stIn.st_dev == stFolder.st_dev && stIn.st_ino == stFolder.st_ino)
                << strPath;
            entries.emplace_back(strPath, strKind);
        });
    // A folder's entries come in no fixed order, so they are sorted before the comparison.
    std::sort(entries.begin(), entries.end());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a", "file 1"},      {"out", "link"},    {"sub/deeper/c", "file 2"},
        {"sub/fifo", "fifo"}, {"sub/in", "link"},
    };
    EXPECT_EQ(entries, expected);
}

}  // namespace
