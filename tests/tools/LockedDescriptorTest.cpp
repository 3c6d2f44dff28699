// The commands that read a store file read the file their lock holds, through its
// descriptor, never the path again: a path that names another file by the time the
// command reads (or none) changes nothing of what it reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>

#include "tests/support/ImageBuilder.h"
#include "tests/support/ScratchDir.h"
#include "tools/commands/DiffCommand.h"
#include "tools/commands/StatCommand.h"
#include "tools/commands/TreeCommand.h"

namespace {

TEST(LockedDescriptorTest, ReadersReadTheOpenFileNotThePath) {
    CScratchDir dir;
    const std::string strHeld = dir / "held.sv";
    const std::string strElsewhere = dir / "elsewhere.sv";  // a different store
    const std::string strGone = dir / "gone.sv";            // no file at all
    CScratchDir::WriteFile(strHeld, CImageBuilder().Add("b", 1, "x").Add("a", 1, "").String());
    CScratchDir::WriteFile(strElsewhere, CImageBuilder().Add("z", 9, "zz").String());
    const int hHeld = ::open(strHeld.c_str(), O_RDONLY | O_CLOEXEC);
    const int hSame = ::open(strHeld.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(hHeld, 0);
    ASSERT_GE(hSame, 0);

    struct CCase {
        const char* pszName;
        std::function<int(std::ostream&, const std::string& strPath)> fnRun;
        int nExpected;
        const char* pszShows;  // in the output, from the held file alone
    };
    const CCase cases[] = {
        {"stat",
         [&](std::ostream& out, const std::string& strPath) {
             return CStatCommand(out).Run(hHeld, strPath, false);
         },
         0, ": 2 streams in 2 records"},
        {"tree",
         [&](std::ostream& out, const std::string& strPath) {
             return CTreeCommand(out, "").Run(hHeld, strPath, CTreeCommand::EShapes::saved, false);
         },
         0, "'a'"},
        {"diff",
         [&](std::ostream& out, const std::string& strPath) {
             return CDiffCommand(out).Run(hHeld, strPath, hSame, strElsewhere,
                                          CDiffCommand::EOutput::text, false);
         },
         CDiffCommand::kSame, ""},
    };
    for (const CCase& c : cases) {
        for (const std::string& strPath : {strElsewhere, strGone}) {
            SCOPED_TRACE(std::string(c.pszName) + " named " + strPath);
            std::ostringstream out;
            EXPECT_EQ(c.fnRun(out, strPath), c.nExpected);
            EXPECT_NE(out.str().find(c.pszShows), std::string::npos) << out.str();
            EXPECT_EQ(out.str().find("'z'"), std::string::npos) << out.str();
        }
    }
    ::close(hHeld);
    ::close(hSame);
}

}  // namespace
