// The program sees a file as loading sees it: names compare up to their first 0 byte, a
// later record of a name replaces an earlier one, a negative count is no records. Run
// through the built program on hand-made files.
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/tools/CliFixture.h"

namespace {

// MakeDuplicates and Records belong together: the offsets and names in the text hold only for the
// image built here. The count takes bytes 0 to 3, so the first record starts at 4; a longer or
// shorter 'first' would move the second record away from 19.
class AsLoadingTest : public CliTest {
protected:
    // Record 1 'a' at byte 4, record 2 'a\0b' at byte 19: one stream, the second kept.
    std::string MakeDuplicates(const std::string& strName) {
        // The length 3 is needed because a string made from the bare literal would end at the 0
        // byte and hold only 'a', so the two stored names would be equal byte for byte.
        return MakeFile(strName, CImageBuilder()
                                     .Add("a", 1, "first")
                                     .Add(std::string("a\0b", 3), 2, "second!")
                                     .String());
    }
    static std::string Records() {
        return "records 1 ('a') at byte 4 and 2 ('a\\x00b') at byte 19 name one stream, since "
               "names compare up to their first 0 byte";
    }
};

TEST_F(AsLoadingTest, CheckNamesBothRecordsAndTheOneLoadingKeeps) {
    const std::string strPath = MakeDuplicates("dup.sv");
    CProgramResult result = Run({"check", strPath});
    // Duplicates are a result of check, not a failure to run it: the exit code is 1, yet the line
    // goes to standard output and standard error stays empty.
    EXPECT_EQ(result.m_nExitCode, 1) << result.Describe();
    EXPECT_EQ(result.m_strOut, strPath + ": " + Records() +
                                   "; loading keeps only record 2 (a command that changes the "
                                   "file refuses it, unless --keep-later lets it keep only "
                                   "record 2)\n");
    EXPECT_EQ(result.m_strErr, "");
}

TEST_F(AsLoadingTest, ReadingCommandsGiveTheRecordThatLoadingKeeps) {
    const std::string strPath = MakeDuplicates("dup.sv");
    CProgramResult result = Run({"cat", strPath, "a"});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut, "second!");
    // The seven bytes of 'second!' come out as 14 hex digits.
    result = Run({"read", strPath, "a", "hex:7"});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut, "7365636f6e6421\n");
    const std::string strDump =
        "'a\\x00b': version 2, 7 bytes (record 2 at byte 19)\n"
        "00000000  73 65 63 6f 6e 64 21                              |second!|\n"
        "00000007\n";
    EXPECT_EQ(Run({"dump", strPath, "a"}).m_strOut, strDump);
    EXPECT_EQ(Run({"dump", strPath}).m_strOut, strDump) << "every stream: the one stream";
    result = Run({"ls", strPath});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut,
              "'a\\x00b'  2  7\n"
              "total: 1 stream, 7 bytes\n");
    result = Run({"ls", "--json", strPath});
    // The name is given with its 0 byte twice, as a JSON escape and as the hex bytes 61 00 62, and
    // the offset is that of the kept record in the file.
    EXPECT_EQ(result.m_strOut,
              "{\"file\": \"" + strPath +
                  "\", \"streams\": [\n"
                  "  {\"name\": \"a\\u0000b\", \"name_hex\": \"610062\", \"version\": 2, "
                  "\"size\": 7, \"offset\": 19}\n"
                  "], \"count\": 1, \"bytes\": 7}\n");
    result = Run({"version", strPath, "a"});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut, "2\n") << "printing a version changes nothing";
}

TEST_F(AsLoadingTest, ChangingCommandsRefuseAFileOfDuplicatesAndChangeNothing) {
    const std::string strPath = MakeDuplicates("dup.sv");
    const std::string strOther = MakeFile("other.sv", CImageBuilder().Add("o", 1, "o").String());
    const std::string strMissing = Path("new.sv");
    const std::string strBefore = Contents(strPath), strOtherBefore = Contents(strOther);
    const std::string strLine = "sorvel: " + strPath + ": " + Records() +
                                "; loading would keep only record 2, so no file "
                                "was changed (--keep-later changes it keeping only record 2)";
    // The refusal does not depend on the command touching the duplicate: 'put other' names a
    // different stream, and merge and copy are tried with dup.sv on either side. The message names
    // dup.sv in each case.
    const std::vector<std::vector<std::string>> commands = {
        {"put", strPath, "a", "-"},
        {"put", strPath, "other", "-"},
        {"write", strPath, "a", "u8:1"},
        {"write", strPath, "a", "--at", "0", "u8:1"},
        {"rm", strPath, "a"},
        {"version", strPath, "a", "3"},
        {"merge", strPath, strOther},
        {"merge", strOther, strPath},
        {"copy", strPath, strOther},
        {"copy", strOther, strPath},
        {"copy", strPath, strMissing},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
        CProgramResult result = Run(args, "input");
        ExpectFailure(result, 1, strLine);
        EXPECT_EQ(result.m_strOut, "");
        EXPECT_EQ(Contents(strPath), strBefore);
        EXPECT_EQ(Contents(strOther), strOtherBefore);
        // The listing shows that the refused copy made no new.sv and that no temporary file was
        // left behind.
        EXPECT_EQ(m_dir.List(), (std::vector<std::string>{"dup.sv", "other.sv"}));
    }
}

// --keep-later lets every changing command work on the file as loading has it: the
// later record, and a file that check then passes.
TEST_F(AsLoadingTest, WithKeepLaterChangingCommandsKeepTheLaterRecord) {
    // put and write keep version 2 of the later record; only the version command sets another. A
    // write without --at replaces the whole stream, so one byte is left, while --at 0 with hex 53
    // turns just the first 's' into 'S'.
    const struct {
        std::vector<std::string> args;  // FILE stands for dup.sv, NAME.sv for a file beside it
        std::string strChanged;         // the file that changes
        std::string strName;            // a stream of it, then its bytes and version
        std::string strBytes;
        std::string strVersion;
    } cases[] = {
        {{"put", "FILE", "a", "-"}, "dup.sv", "a", "input", "2\n"},
        {{"write", "FILE", "a", "u8:1"}, "dup.sv", "a", "\x01", "2\n"},
        {{"write", "FILE", "a", "--at", "0", "hex:53"}, "dup.sv", "a", "Second!", "2\n"},
        {{"version", "FILE", "a", "7"}, "dup.sv", "a", "second!", "7\n"},
        {{"merge", "other.sv", "FILE"}, "other.sv", "a", "second!", "2\n"},
        {{"copy", "FILE", "new.sv"}, "new.sv", "a", "second!", "2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        // Made anew for each case, since the case before may have changed either file.
        const std::string strPath = MakeDuplicates("dup.sv");
        MakeFile("other.sv", CImageBuilder().Add("o", 1, "o").String());
        std::vector<std::string> args = {"--keep-later"};
        for (const std::string& strArg : c.args) {
            // The size test must come first: for 'a', size() - 3 would wrap round to a huge
            // position and compare would throw.
            bool bFile = strArg.size() > 3 && strArg.compare(strArg.size() - 3, 3, ".sv") == 0;
            args.push_back(strArg == "FILE" ? strPath : bFile ? Path(strArg) : strArg);
        }
        ExpectSuccess(Run(args, "input"));
        const std::string strChanged = Path(c.strChanged);
        // check exits with 1 on duplicates, so success here shows that the earlier record is gone
        // from the changed file.
        ExpectSuccess(Run({"check", strChanged}));
        EXPECT_EQ(Run({"cat", strChanged, c.strName}).m_strOut, c.strBytes);
        EXPECT_EQ(Run({"version", strChanged, c.strName}).m_strOut, c.strVersion);
        ::unlink(Path("new.sv").c_str());
    }
    const std::string strPath = MakeDuplicates("dup.sv");
    // Here the option follows the command's arguments, while the loop puts it before the command;
    // both places must work.
    ExpectSuccess(Run({"rm", strPath, "a", "--keep-later"}));
    EXPECT_EQ(Contents(strPath), CImageBuilder::Int32(0)) << "the stream of both records goes";
}

// A single record whose name holds a 0 byte is no duplicate: it is found by its text,
// and changed as the store changes it.
TEST_F(AsLoadingTest, ANameWithAZeroByteIsFoundByItsText) {
    const std::string strPath =
        MakeFile("zero.sv", CImageBuilder().Add(std::string("a\0b", 3), 4, "bytes").String());
    EXPECT_EQ(Run({"cat", strPath, "a"}).m_strOut, "bytes");
    ExpectSuccess(Run({"check", strPath}));
    ExpectSuccess(Run({"version", strPath, "a", "5"}));
    // Whole images are compared, so the stored name must keep its three bytes although the command
    // gave just 'a'; only the version goes from 4 to 5.
    EXPECT_EQ(Contents(strPath), CImageBuilder().Add(std::string("a\0b", 3), 5, "bytes").String());
}

TEST_F(AsLoadingTest, ANegativeCountIsNoRecordsAndCheckWarnsOfIt) {
    const std::string strPath = MakeFile("neg.sv", CImageBuilder::Int32(-3));
    CProgramResult result = Run({"check", strPath});
    // The warning leaves the exit code at success, unlike duplicates.
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut,
              strPath +
                  ": warning: the stream count at byte 0 is negative, which loading reads as no "
                  "records\n" +
                  strPath + ": ok: 0 streams, 0 bytes of stream data, 4 bytes in all\n");
    result = Run({"ls", strPath});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut, "total: 0 streams, 0 bytes\n");
    ExpectSuccess(Run({"dump", strPath}));
    ExpectFailure(Run({"cat", strPath, "a"}), 1, "sorvel: " + strPath + ": no stream 'a'");
    ExpectFailure(Run({"version", strPath, "a"}), 1, "sorvel: " + strPath + ": no stream 'a'");

    // Loaded as no records, and saved with the store's own count.
    ExpectSuccess(Run({"put", strPath, "a", "-"}, "abc"));
    // Counting starts from 0, not from -3: one added stream gives the image of a one-record file,
    // where counting on would have written -2. The new stream gets version 1.
    EXPECT_EQ(Contents(strPath), CImageBuilder().Add("a", 1, "abc").String());
}

}  // namespace
