// The place of a store file on Windows: its spellings of paths, the folder held, and a
// link at the name refused rather than followed (StorePathWin32.cpp).
// clang-format off
#include <windows.h>
// clang-format on
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "sorvel/StoreFileError.h"
#include "sorvel/StorePath.h"
#include "tests/support/ScratchDir.h"

namespace {

TEST(StorePathWin32Test, FolderAndNameOfEachSpellingOfAPath) {
    const struct {
        const char* pszPath;
        const char* pszFolder;
        const char* pszName;
    } cases[] = {
        {"f.sv", ".", "f.sv"},
        {"dir\\f.sv", "dir", "f.sv"},
        {"dir/sub\\f.sv", "dir/sub", "f.sv"},
        {"C:\\dir\\f.sv", "C:\\dir", "f.sv"},
        {"C:\\f.sv", "C:\\", "f.sv"},  // the root of a drive stays a folder
        {"\\f.sv", "\\", "f.sv"},      // the root of the current drive
        {"C:f.sv", "C:.", "f.sv"},     // the current folder of a drive
        {"dir\\", "dir", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszPath);
        EXPECT_EQ(CStorePath::FolderOf(c.pszPath), c.pszFolder);
        EXPECT_EQ(CStorePath::NameOf(c.pszPath), c.pszName);
    }
}

TEST(StorePathWin32Test, HoldsTheFolderAndTellsWhyOneCannotBeHeld) {
    CScratchDir dir;
    CScratchDir::WriteFile(dir / "f.sv", "store");
    CStorePath place(dir / "f.sv");
    EXPECT_GE(place.GetFolder(), 0);
    EXPECT_EQ(place.GetFolderPath(), dir.GetPath());
    EXPECT_EQ(place.GetName(), "f.sv");
    EXPECT_FALSE(place.IsLink());
    // Held, the folder cannot be renamed away under the work.
    const std::string strMoved = dir.GetPath() + "-moved";
    EXPECT_FALSE(::MoveFileExA(dir.GetPath().c_str(), strMoved.c_str(), 0))
        << "the held folder was renamed";
    if (CScratchDir::Exists(strMoved)) ::MoveFileExA(strMoved.c_str(), dir.GetPath().c_str(), 0);

    CStorePath missing(dir / "no/such.sv");
    EXPECT_EQ(missing.GetFolder(), -1);
    EXPECT_EQ(missing.GetFolderError(), ENOENT);
    CStorePath notAFolder(dir / "f.sv/inside.sv");
    EXPECT_EQ(notAFolder.GetFolder(), -1);
    EXPECT_EQ(notAFolder.GetFolderError(), ENOTDIR);
}

TEST(StorePathWin32Test, ALinkAtTheNameIsRefused) {
    CScratchDir dir;
    CScratchDir::WriteFile(dir / "f.sv", "store");
    const std::string strLink = dir / "link.sv";
    // Making one takes a privilege, and wine only says it made one.
    DWORD nAttributes = ::CreateSymbolicLinkA(strLink.c_str(), (dir / "f.sv").c_str(), 0)
                            ? ::GetFileAttributesA(strLink.c_str())
                            : INVALID_FILE_ATTRIBUTES;
    if (nAttributes == INVALID_FILE_ATTRIBUTES || (nAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        GTEST_SKIP() << "no symbolic link can be made here";
    try {
        CStorePath place(strLink);
        FAIL() << "a link was followed to " << place.GetTarget();
    } catch (const CStoreFileError& e) {
        EXPECT_EQ(e.GetKind(), CStoreFileError::EKind::link);
        EXPECT_EQ(std::string(e.what()),
                  strLink +
                      ": is a symbolic link or a junction, and such links are not followed "
                      "on Windows; name the file it points to");
    }
}

}  // namespace
