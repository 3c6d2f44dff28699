// Where a store file lies: links followed one at a time, and by the kernel's rule for
// sticky folders that everyone may write.
#include "sorvel/StorePath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "sorvel/FileException.h"
#include "sorvel/StoreFileError.h"
#include "tests/support/ScratchDir.h"

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

// Runs fn and hands back the text of what it threw, so that a whole message can be compared with
// one EXPECT_EQ. When nothing is thrown the result is "(no error)", which then shows in the failed
// comparison.
std::string ErrorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(StorePathTest, FindsTheFolderAndNameThroughEachKindOfLink) {
    CScratchDir dir;
    CScratchDir::WriteFile(dir / "f.sv", "store");
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("../f.sv", (dir / "sub/up.sv").c_str()), 0);
    // The target of this link is absolute, while that of up.sv is relative and counts from the
    // folder the link lies in: "../f.sv" read from dir/sub is dir/f.sv. The expected folder is
    // therefore the scratch folder itself, with no "sub/.." left in its spelling.
    ASSERT_EQ(::symlink((dir / "sub/up.sv").c_str(), (dir / "abs.sv").c_str()), 0);
    ASSERT_EQ(::symlink("sub/none.sv", (dir / "dangling.sv").c_str()), 0);
    const struct {
        std::string strPath;
        std::string strFolder;  // GetFolderPath()
        std::string strName;
        bool bLink;
    } cases[] = {
        {dir / "f.sv", dir.GetPath(), "f.sv", false},
        {dir / "sub/up.sv", dir.GetPath(), "f.sv", true},
        {dir / "abs.sv", dir.GetPath(), "f.sv", true},  // a chain: absolute, then relative
        {dir / "dangling.sv", dir / "sub", "none.sv", true},
        {dir / "sub/", dir / "sub/", ".", false},
    };
    // GetPath() is compared with the path as given even where a link was followed; the folder and
    // the name are what move to the target.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strPath);
        CStorePath place(c.strPath);
        EXPECT_GE(place.GetFolder(), 0);
        EXPECT_EQ(place.GetFolderPath(), c.strFolder);
        EXPECT_EQ(place.GetName(), c.strName);
        EXPECT_EQ(place.IsLink(), c.bLink);
        EXPECT_EQ(place.GetPath(), c.strPath);
    }
    CStorePath bare("f.sv");
    EXPECT_EQ(bare.GetFolderPath(), ".");
    // A folder that does not exist makes no exception: the object is built, with -1 for the folder
    // and the errno value kept beside it.
    CStorePath missing(dir / "no/such.sv");
    EXPECT_EQ(missing.GetFolder(), -1);
    EXPECT_EQ(missing.GetFolderError(), ENOENT);
}

TEST(StorePathTest, ALoopOfLinksIsAFailure) {
    CScratchDir dir;
    ASSERT_EQ(::symlink("b", (dir / "a").c_str()), 0);
    ASSERT_EQ(::symlink("a", (dir / "b").c_str()), 0);
    // The message carries the path the caller gave, not the link at which the following stopped,
    // and ends with the system's text for ELOOP.
    EXPECT_EQ(ErrorOf([&] { CStorePath place(dir / "a"); }),
              "cannot open '" + (dir / "a") + "': Too many levels of symbolic links");
}

TEST(StorePathTest, ALinkInASharedStickyFolderIsFollowedOnlyWhenItsOwnerIsTheUserOrTheFolders) {
    struct stat stFolder = {}, stLink = {};
    // The three ids differ, so the user's own link and the folder owner's link are separate cases.
    // MayFollow gets structures filled in by hand, which lets the rule be tested without root and
    // without any files.
    const uid_t nMe = ::geteuid(), nOwner = nMe + 1, nOther = nMe + 2;
    const struct {
        mode_t nFolderMode;
        uid_t nLinkOwner;
        bool bFollowed;
    } cases[] = {
        {S_IFDIR | 01777, nOther, false},  // /tmp: another user's link
        {S_IFDIR | 01777, nMe, true},      // one's own link
        {S_IFDIR | 01777, nOwner, true},   // the folder's owner's link
        {S_IFDIR | 00777, nOther, true},   // not sticky
        {S_IFDIR | 01775, nOther, true},   // sticky, but not everyone may write
    };
    for (const auto& c : cases) {
        // The mode is traced in decimal: S_IFDIR | 01777 is octal 041777 and shows as 17407.
        SCOPED_TRACE(std::to_string(c.nFolderMode) + " " + std::to_string(c.nLinkOwner));
        stFolder.st_mode = c.nFolderMode;
        stFolder.st_uid = nOwner;
        stLink.st_uid = c.nLinkOwner;
        EXPECT_EQ(CStorePath::MayFollow(stFolder, stLink), c.bFollowed);
    }
}

TEST(StorePathTest, AnotherUsersLinkInASharedStickyFolderIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a link that another user owns";
    CScratchDir dir;
    ASSERT_EQ(::mkdir((dir / "secret").c_str(), 0700), 0);
    CScratchDir::WriteFile(dir / "secret/victim", "root's");
    ASSERT_EQ(::mkdir((dir / "tmp").c_str(), 0777), 0);
    // mkdir's mode is cut by the umask, 0777 under 022 becoming 0755, and chmod's is not. Without
    // this step the folder might not be writable by everyone, and the link would then be followed.
    ASSERT_EQ(::chmod((dir / "tmp").c_str(), 01777), 0);
    const std::string strLink = dir / "tmp/l1";
    ASSERT_EQ(::symlink((dir / "secret/victim").c_str(), strLink.c_str()), 0);
    // lchown changes the link itself; chown would go through it and give the victim file away
    // instead.
    ASSERT_EQ(::lchown(strLink.c_str(), kOtherUser, kOtherUser), 0);
    try {
        CStorePath place(strLink);
        FAIL() << "followed to " << place.GetTarget();
    } catch (const CStoreFileError& e) {
        EXPECT_EQ(e.GetKind(), CStoreFileError::EKind::link);
        EXPECT_EQ(e.GetPath(), strLink);
        EXPECT_NE(e.GetFault().find("another user"), std::string::npos) << e.GetFault();
    }
    // Root's own link there is followed.
    ASSERT_EQ(::lchown(strLink.c_str(), 0, 0), 0);
    // Only the link's owner has changed since the refusal, so it is the owner that decided it. The
    // name is the target's, not "l1".
    EXPECT_EQ(CStorePath(strLink).GetName(), "victim");
}

}  // namespace
