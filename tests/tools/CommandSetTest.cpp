// What diff, tree, stat, export and import share with every command: one line for a
// missing or corrupt file with nothing changed (diff: status 2).
#include <string>
#include <vector>

#include "tests/tools/CliFixture.h"

namespace {

using CommandSetTest = CliTest;

// Goes through three bad stores with five command lines and then diff. The fault's text must be
// the same whichever command meets it.
TEST_F(CommandSetTest, AMissingOrCorruptFileIsOneLineAndChangesNothing) {
    // The image is 19 bytes: 4 for the count, 11 for the record's header and 4 of data starting at
    // byte 15. Cutting it to 16 leaves one data byte, and one added byte lands at byte 19.
    const std::string strGood = MakeFile("good.sv", CImageBuilder().Add("ab", 1, "0123").String());
    // Exported first, so that import has a valid folder and can fail only over the store file.
    const std::string strDir = Path("folder");
    ExpectSuccess(Run({"export", strGood, strDir}));
    const struct {
        std::string strPath, strFault;
    } files[] = {
        {Path("missing.sv"), "cannot open '" + Path("missing.sv") + "': No such file or directory"},
        {MakeFile("cut.sv", Contents(strGood).substr(0, 16)),
         Path("cut.sv") + ": the data ends inside the bytes of stream 'ab' (at byte 15)"},
        {MakeFile("tail.sv", Contents(strGood) + "x"),
         Path("tail.sv") +
             ": bytes after the image: 1 byte from byte 19 follow the last of 1 record"},
    };
    for (const auto& file : files) {
        // Taken after the damaged files are made, so anything new in a later listing, such as the
        // export folder 'made', was left by the command.
        const std::vector<std::string> before = m_dir.List();
        const std::string strLine = "sorvel: " + file.strFault;
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"tree", file.strPath},
                                                   {"tree", "--saved", file.strPath},
                                                   {"stat", "--json", file.strPath},
                                                   {"export", file.strPath, Path("made")},
                                                   {"import", file.strPath, strDir}}) {
            SCOPED_TRACE(args[0] + " " + file.strPath);
            // Import makes a store file that is not there.
            if (args[0] == "import" && !CScratchDir::Exists(file.strPath)) continue;
            // A missing file has no bytes to compare; the listing shows that it was not created.
            const std::string strBefore =
                CScratchDir::Exists(file.strPath) ? Contents(file.strPath) : "";
            CProgramResult result = Run(args);
            ExpectFailure(result, 1, strLine);
            EXPECT_EQ(result.m_strOut, "");
            EXPECT_EQ(m_dir.List(), before);
            if (CScratchDir::Exists(file.strPath)) {
                EXPECT_EQ(Contents(file.strPath), strBefore);
            }
        }
        // For diff status 1 means different, so trouble needs 2.
        ExpectFailure(Run({"diff", strGood, file.strPath}), 2, strLine);
    }
}

}  // namespace
