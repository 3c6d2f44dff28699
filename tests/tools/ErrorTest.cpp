// Bad input of every kind: missing files and streams, malformed values, corrupt store
// files, wrong modules. Each gives one line naming the file and the fault, exit 1, and
// leaves every file as it was.
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "tests/tools/CliFixture.h"

namespace {

// Runs the command-line program on bad input and checks how it refuses. A test builds its stores
// in the scratch folder, records the number of files with CountFiles, then passes each command to
// ExpectRefused, which compares the store and that number before and after the run. Tests that
// expect another exit code, a report on standard output or a shell redirection call the runner
// themselves and repeat the checks they need. CImageBuilder writes the stores byte by byte, so the
// byte offsets in the expected messages follow from the image layout.
class ErrorTest : public CliTest {
protected:
    // A file with one stream "s" of version 5 holding ten digits.
    std::string MakeStore(const std::string& strName) {
        return MakeFile(strName, CImageBuilder().Add("s", 5, "0123456789").String());
    }
    // Runs args and checks the failure line and that strPath is unchanged.
    void ExpectRefused(const std::vector<std::string>& args, const std::string& strLine,
                       const std::string& strPath, const std::string& strInput = "") {
        // Taken before the run, so the comparison below is with the bytes the command really met.
        // Only strPath is compared; a test whose command could change a second file has to check
        // that one itself.
        std::string strBefore = Contents(strPath);
        CProgramResult result = Run(args, strInput);
        ExpectFailure(result, 1, strLine);
        // Standard output must stay empty, so a command that fails halfway may not have printed
        // its first results already.
        EXPECT_EQ(result.m_strOut, "") << args[0];
        EXPECT_EQ(Contents(strPath), strBefore) << args[0] << " changed " << strPath;
        EXPECT_EQ(m_dir.List().size(), m_nFiles) << args[0] << " left a file behind";
    }
    // Call this after the last file of the test is made and before the first ExpectRefused. A file
    // made later makes the count differ and looks like one left behind; without any call m_nFiles
    // stays 0 and the check fails.
    void CountFiles() { m_nFiles = m_dir.List().size(); }
    size_t m_nFiles = 0;
};

TEST_F(ErrorTest, AMissingFileIsNamed) {
    // A real store is needed as the other operand of merge, copy and put, and it is also the file
    // whose bytes ExpectRefused compares.
    const std::string strGood = MakeStore("good.sv");
    const std::string strMissing = Path("missing.sv");
    const std::string strLine =
        "sorvel: cannot open '" + strMissing + "': No such file or directory";
    CountFiles();
    // merge and copy take two files, so merge is tried with the missing one on either side. In the
    // last case the store exists and the missing file is the one put takes its bytes from; the
    // line must name that file and not the store.
    const std::vector<std::vector<std::string>> cases = {
        {"ls", strMissing},
        {"cat", strMissing, "s"},
        {"dump", strMissing},
        {"put", strMissing, "s", "-"},
        {"write", strMissing, "s", "u8:1"},
        {"read", strMissing, "s", "u8"},
        {"rm", strMissing, "s"},
        {"version", strMissing, "s"},
        {"merge", strMissing, strGood},
        {"merge", strGood, strMissing},
        {"copy", strMissing, strGood},
        {"check", strMissing},
        {"put", strGood, "s", strMissing},
    };
    for (const auto& args : cases) ExpectRefused(args, strLine, strGood, "input");
}

TEST_F(ErrorTest, AMissingStreamIsNamed) {
    const std::string strPath = MakeStore("f.sv");
    CountFiles();
    const std::string strNo = "sorvel: " + strPath + ": no stream 'nope'";
    ExpectRefused({"cat", strPath, "nope"}, strNo, strPath);
    ExpectRefused({"read", strPath, "nope", "u8"}, strNo, strPath);
    // The stream 's' exists and comes first, yet nothing of it may be printed: ExpectRefused wants
    // empty output, so the missing second name has to be found before the first dump goes out.
    ExpectRefused({"dump", strPath, "s", "nope"}, strNo, strPath);
    ExpectRefused({"version", strPath, "nope"}, strNo, strPath);
    ExpectRefused({"version", strPath, "nope", "9"}, strNo, strPath);
    // Removal is all or nothing. 's' could be removed, but the unchanged file shows that one
    // unknown name holds back the whole command.
    ExpectRefused({"rm", strPath, "s", "nope"}, strNo + "; nothing was removed", strPath);
    // With --at the bytes go into an existing stream, so even offset 0 is refused when there is no
    // such stream, and none is created.
    ExpectRefused({"write", strPath, "nope", "--at", "0", "u8:1"},
                  strNo + " to write into at byte 0", strPath);
}

// A typed value or type is an argument like a number: a fault in it is a usage error that
// names it, found before any file is opened, so a missing file is not what is told.
TEST_F(ErrorTest, AMalformedValueIsAUsageErrorBeforeAnyFileIsOpened) {
    const std::string strPath = MakeStore("f.sv");
    const std::string strMissing = Path("missing.sv");
    CountFiles();
    const std::string strBefore = Contents(strPath);
    const std::string strWrite = "; usage: sorvel write [--at N] FILE NAME VALUE...";
    const std::string strRead = "; usage: sorvel read [--at N] FILE NAME TYPE...";
    const struct {
        // The first element is the command. The loop puts the file and the stream name 's' after
        // it, then the remaining elements.
        std::vector<std::string> args;  // after the command and FILE NAME
        // Holds the message only up to the usage text, which the loop appends according to the
        // command.
        std::string strLine;            // after "sorvel: "
    } cases[] = {
        {{"write", "u8:1", "u8:300"}, "write: VALUE: 'u8:300': 300 does not fit in u8 (0 to 255)"},
        {{"write", "u32:99999999999"},
         "write: VALUE: 'u32:99999999999': 99999999999 does not fit in u32 (0 to 4294967295)"},
        {{"write", "u8:-1"}, "write: VALUE: 'u8:-1': '-1' is not a number of an unsigned type"},
        {{"write", "u8:1a"}, "write: VALUE: 'u8:1a': '1a' is not a number"},
        {{"write", "u32:A"}, "write: VALUE: 'u32:A': 'A' is not a number"},
        {{"write", "i32:-1a"}, "write: VALUE: 'i32:-1a': '-1a' is not a number"},
        {{"write", "u16:0x1g"}, "write: VALUE: 'u16:0x1g': '0x1g' is not a number"},
        {{"write", "hex:zz"}, "write: VALUE: 'hex:zz': 'zz' is not a hex byte"},
        {{"write", "hex:abc"}, "write: VALUE: 'hex:abc': hex needs two digits for each byte"},
        {{"write", "i32:-"}, "write: VALUE: 'i32:-': '-' is not a number"},
        {{"write", "words"},
         "write: VALUE: 'words': a value is written as type:value, with type one of u8, u16, "
         "u32, u64, i32, text, counted or hex"},
        {{"read", "u8", "float"},
         "read: TYPE: 'float': unknown type to read (use u8, u16, u32, u64, i32, text, counted "
         "or hex:N)"},
        {{"read", "hex:-1"},
         "read: TYPE: 'hex:-1': hex:N reads N raw bytes, N a number up to "
         "2147483647"},
        {{"read", "hex:1a"},
         "read: TYPE: 'hex:1a': hex:N reads N raw bytes, N a number up to "
         "2147483647"},
    };
    for (const auto& c : cases) {
        // Each case runs on a good file and on a missing one and must give the same line. If the
        // file were opened first, the missing one would give "cannot open" and exit 1 instead.
        for (const std::string& strFile : {strPath, strMissing}) {
            std::vector<std::string> args = {c.args[0], strFile, "s"};
            args.insert(args.end(), c.args.begin() + 1, c.args.end());
            CProgramResult result = Run(args);
            // Exit code 2 marks a usage error, where a fault in a file gives 1. ExpectRefused is
            // fixed to 1, so its other checks are repeated here by hand.
            ExpectFailure(result, 2,
                          "sorvel: " + c.strLine + (c.args[0] == "write" ? strWrite : strRead));
            EXPECT_EQ(result.m_strOut, "");
            EXPECT_EQ(Contents(strPath), strBefore);
            EXPECT_EQ(m_dir.List().size(), m_nFiles) << c.strLine;
        }
    }
}

TEST_F(ErrorTest, ReadsAndWritesBeyondTheStreamSayWhereItEnds) {
    const std::string strPath = MakeStore("f.sv");
    CountFiles();
    const std::string strStream = "sorvel: " + strPath + ": stream 's'";
    // The stream holds bytes 0 to 9 and ends at byte 10, so 11 is the first offset beyond the end.
    // Offset 10 is the end itself and is not among these cases.
    ExpectRefused({"write", strPath, "s", "--at", "11", "u8:1"},
                  strStream + " ends at byte 10; --at 11 is beyond its end", strPath);
    ExpectRefused({"read", strPath, "s", "--at", "11", "u8"},
                  strStream + " ends at byte 10; --at 11 is beyond its end", strPath);
    // u32 takes bytes 0 to 3, so u64 starts at byte 4 and would end at byte 12, past the end at
    // 10. The u32 could be read, but its value must not be printed.
    ExpectRefused({"read", strPath, "s", "u32", "u64"},
                  strStream + ": the stream ends at byte 10: u64 at byte 4 needs 8 bytes", strPath);
    // The digits are the characters 0x30 to 0x39, so the stream has no zero byte to end a text.
    ExpectRefused(
        {"read", strPath, "s", "text"},
        strStream + ": the stream ends at byte 10: the text at byte 0 has no 0 byte before it",
        strPath);
    // The count is the first four bytes, the characters '0' to '3', read with the lowest byte
    // first: 0x33323130 is 858927408. Adding the 4 bytes of the count itself gives the claimed
    // end, 858927412.
    ExpectRefused(
        {"read", strPath, "s", "counted"},
        strStream +
            ": the stream ends at byte 10: the counted text at byte 0 claims 858927408 characters, "
            "which would end at byte 858927412",
        strPath);
}

TEST_F(ErrorTest, ALowerVersionIsRefusedSayingSo) {
    const std::string strPath = MakeStore("f.sv");
    CountFiles();
    // MakeStore gives the stream version 5, so 4 is the nearest value that would lower it.
    ExpectRefused({"version", strPath, "s", "4"},
                  "sorvel: " + strPath +
                      ": stream 's' has version 5; 4 is lower, and a version can only rise",
                  strPath);
}

// Every kind of damage, met by every command that reads the file: the fault and its
// byte offset on one line, exit 1, and nothing changed.
TEST_F(ErrorTest, ACorruptFileOfEachKindIsRefusedByEveryCommand) {
    // The image is 25 bytes: the count at 0, the name at 4 (one length byte and two characters),
    // the version at 7, the size at 11 and ten data bytes from 15. Each cut below falls inside one
    // of these fields, so a change to this record moves both the cut lengths and the expected
    // offsets.
    const std::string strGood = CImageBuilder().Add("ab", 7, "0123456789").String();
    // The faults inside the image in the words of the layer's reader, which loading
    // uses too; the program's own words for what is about the file.
    const struct {
        const char* pszKind;
        // Images with zero bytes need a std::string with an explicit length or the builder, as a
        // plain literal would end at its first zero. The marker in "bad string form" is a separate
        // literal because "\xff" directly followed by "ab" would be read as one longer hex escape.
        std::string strImage;
        // The offset is where the damaged field starts, not where the data runs out: the image cut
        // to 6 bytes reports byte 4, the start of the name.
        std::string strFault;  // after "PATH: "
    } kinds[] = {
        {"empty", "", "not a store file: it is empty"},
        {"truncated count", std::string("\x01\x00", 2),
         "the data ends inside the stream count (at byte 0)"},
        {"truncated name", strGood.substr(0, 6),
         "the data ends inside the name of stream record 1 (at byte 4)"},
        {"truncated version", strGood.substr(0, 9),
         "the data ends inside the version of stream 'ab' (at byte 7)"},
        {"truncated size", strGood.substr(0, 13),
         "the data ends inside the size of stream 'ab' (at byte 11)"},
        {"truncated bytes", strGood.substr(0, 24),
         "the data ends inside the bytes of stream 'ab' (at byte 15)"},
        {"negative size", CImageBuilder().AddWithSize("ab", 7, -1, {}).String(),
         "negative size -1 of stream 'ab' (at byte 11)"},
        {"bad string form",
         CImageBuilder::Int32(1) + "\xff\xfe\xff" + "ab" + CImageBuilder::Int32(1) +
             CImageBuilder::Int32(0),
         "undefined string length marker 0xFF 0xFFFE (at byte 4)"},
        {"bytes after the image", strGood + "junk",
         "bytes after the image: 4 bytes from byte 25 follow the last of 1 record"},
    };
    const std::string strOther =
        MakeFile("other.sv", CImageBuilder().Add("o", 1, "other").String());
    for (const auto& kind : kinds) {
        const std::string strPath = MakeFile("bad.sv", kind.strImage);
        // Counted anew in each round because bad.sv is added in the first; later rounds overwrite
        // it and the count stays the same.
        CountFiles();
        const std::string strLine = "sorvel: " + strPath + ": " + kind.strFault;
        // merge and copy appear with the damaged file on either side, since both of their files
        // are read. The version command appears both as a query and as a change.
        const std::vector<std::vector<std::string>> commands = {
            {"ls", strPath},
            {"ls", "--json", strPath},
            {"cat", strPath, "ab"},
            {"dump", strPath},
            {"read", strPath, "ab", "u8"},
            {"put", strPath, "ab", "-"},
            {"write", strPath, "ab", "u8:1"},
            {"rm", strPath, "ab"},
            {"version", strPath, "ab"},
            {"version", strPath, "ab", "9"},
            {"merge", strPath, strOther},
            {"merge", strOther, strPath},
            {"copy", strPath, strOther},
            {"copy", strOther, strPath},
        };
        for (const auto& args : commands) {
            SCOPED_TRACE(std::string(kind.pszKind) + ": " + args[0]);
            ExpectRefused(args, strLine, strPath, "x");
            // ExpectRefused watches only the damaged file, while merge and copy could also write
            // to the good one.
            EXPECT_EQ(Contents(strOther), CImageBuilder().Add("o", 1, "other").String());
        }
        // check is handled apart because the fault is its result, not a failure to do its work:
        // the line goes to standard output without the "sorvel: " prefix, standard error stays
        // empty, and the exit code is still 1.
        CProgramResult result = Run({"check", strPath});
        EXPECT_EQ(result.m_nExitCode, 1) << kind.pszKind;
        EXPECT_EQ(result.m_strOut, strPath + ": " + kind.strFault + "\n");
        EXPECT_EQ(result.m_strErr, "");
    }
}

TEST_F(ErrorTest, CheckAlsoRefusesWhatLoadingWouldSilentlyAccept) {
    // Record 1 starts at byte 4, after the count, and takes 2 bytes of name, 4 of version, 4 of
    // size and 1 of data, so record 2 starts at 15. That one has no data and takes 10, which puts
    // record 3 at 25.
    const std::string strDup = MakeFile(
        "dup.sv", CImageBuilder().Add("x", 1, "a").Add("y", 1, "").Add("x", 2, "b").String());
    CProgramResult result = Run({"check", strDup});
    EXPECT_EQ(result.m_nExitCode, 1);
    EXPECT_EQ(result.m_strOut, strDup +
                                   ": records 1 ('x') at byte 4 and 3 ('x') at byte 25 name one "
                                   "stream; loading keeps only record 3 (a command that changes "
                                   "the file refuses it, unless --keep-later lets it keep only "
                                   "record 3)\n");
    // The first record takes 10 bytes from byte 4, so the second name starts at byte 14. Its form
    // is a 0xFF marker and a two-byte length, 3 bytes where one would do for 2 characters.
    const std::string strLong =
        MakeFile("long.sv", CImageBuilder()
                                .Add("a", 1, "")
                                .AddWithSize("bc", 1, 0, {}, CImageBuilder::EForm::u16)
                                .String());
    result = Run({"check", strLong});
    EXPECT_EQ(result.m_nExitCode, 1);
    EXPECT_EQ(result.m_strOut,
              strLong +
                  ": record 2 ('bc'): bad string form of the name at byte 14: 2 characters take "
                  "a 1-byte length, not 3\n");
}

// A name of 255 characters is the first that needs the 3-byte length, and one of 65534
// the first that needs the 7-byte one (0xfffe is no length): check takes each form at its place
// only.
TEST_F(ErrorTest, CheckTakesEachNameInItsShortestLengthFormOnly) {
    using EForm = CImageBuilder::EForm;
    // The cases stand on both sides of each limit. A length that still fits the shorter form is
    // tried in that form and in the next longer one, which must be refused.
    const struct {
        size_t nLength;
        EForm eForm;
        const char* pszFault;  // null when the form is the shortest
    } cases[] = {
        {254, EForm::u8, nullptr},
        {254, EForm::u16, "254 characters take a 1-byte length, not 3"},
        {255, EForm::u16, nullptr},
        {255, EForm::u32, "255 characters take a 3-byte length, not 7"},
        {65533, EForm::u16, nullptr},
        {65533, EForm::u32, "65533 characters take a 3-byte length, not 7"},
        {65534, EForm::u32, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nLength));
        const std::string strName(c.nLength, 'n');
        const std::string strPath =
            MakeFile("form.sv", CImageBuilder().AddWithSize(strName, 1, 0, {}, c.eForm).String());
        CProgramResult result = Run({"check", strPath});
        if (c.pszFault == nullptr) {
            ExpectSuccess(result);
            continue;
        }
        EXPECT_EQ(result.m_nExitCode, 1);
        // A quoted name is cut after 200 bytes.
        EXPECT_EQ(result.m_strOut,
                  strPath + ": record 1 ('" + std::string(200, 'n') +
                      "'...): bad string form of the name at byte 4: " + c.pszFault + "\n");
    }
}

TEST_F(ErrorTest, ClaimsTheFileDoesNotBackCostNoMemory) {
    // A 2 GiB stream and a 4 GiB name, each claimed by a file of a few bytes.
    const std::string strSize = MakeFile(
        "size.sv", CImageBuilder().AddWithSize("s", 1, 0x7FFFFFFF, {'a', 'b', 'c'}).String());
    // The seven 0xFF bytes are the one-byte marker, the two-byte marker and a four-byte length of
    // 4294967295. "abc" is a literal of its own so that its letters are not taken into the last
    // hex escape.
    const std::string strName =
        MakeFile("name.sv", CImageBuilder::Int32(1) + "\xff\xff\xff\xff\xff\xff\xff" + "abc");
    for (const std::string& strPath : {strSize, strName}) {
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"put", strPath, "s", "-"}, {"ls", strPath}, {"cat", strPath, "s"}}) {
            CProgramResult result = Run(args, "x");
            EXPECT_EQ(result.m_nExitCode, 1) << result.Describe();
            // The limit is 256 MiB of peak resident memory, an eighth of the smaller claim. It
            // leaves room for the program itself, but not for a buffer filled to the claimed size.
            EXPECT_LT(result.m_nMaxRssKiB, 256 * 1024) << args[0] << " on " << strPath;
        }
    }
}

// Damaged copies of a good file, made with a fixed seed: no command crashes, hangs or
// fails in more than one line, and whatever check passes, put can load.
TEST_F(ErrorTest, RandomDamageNeverCrashesAndCheckAgreesWithLoading) {
    // The records cover an empty name, a negative version and data with unprintable bytes, so
    // damage can fall on unusual fields as well as plain ones.
    const std::string strGood = CImageBuilder()
                                    .Add("alpha", 1, "first stream")
                                    .Add("", 3, std::string(70, 'z'))
                                    .Add("gamma", -4, "\x01\x02")
                                    .String();
    std::mt19937 random(20240611);
    for (int nRound = 0; nRound < 40; ++nRound) {
        std::string strImage = strGood;
        switch (random() % 3) {
            case 0:
                // The three positions may coincide, and a byte may be replaced by its own value,
                // so a round can leave the image intact. Exit 0 is therefore allowed below.
                for (int i = 0; i < 3; ++i)
                    strImage[random() % strImage.size()] = static_cast<char>(random());
                break;
            case 1:
                // The new size is from 0 to one less than the old, so at least one byte is lost
                // and the file may become empty.
                strImage.resize(random() % strImage.size());
                break;
            default:
                // Puts in one to five copies of one byte, before an existing byte and never after
                // the last.
                strImage.insert(random() % strImage.size(),
                                std::string(1 + random() % 5, static_cast<char>(random())));
        }
        const std::string strPath = MakeFile("fuzz.sv", strImage);
        SCOPED_TRACE("round " + std::to_string(nRound));
        // check has to run before the commands below, because a successful put rewrites the file.
        // For the same reason put is last in their list: the others must still meet the damaged
        // image.
        CProgramResult check = Run({"check", strPath});
        EXPECT_TRUE(check.m_nExitCode == 0 || check.m_nExitCode == 1) << check.Describe();
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"ls", strPath},
                                                   {"cat", strPath, "alpha"},
                                                   {"read", strPath, "gamma", "u16"},
                                                   {"put", strPath, "alpha", "-"}}) {
            CProgramResult result = Run(args, "new bytes");
            EXPECT_EQ(result.m_nSignal, 0) << args[0];
            EXPECT_TRUE(result.m_nExitCode == 0 || result.m_nExitCode == 1)
                << args[0] << result.Describe();
            if (result.m_nExitCode == 1) {
                // The first line break must be the last character, so there is exactly one line.
                // For an empty text both sides would be the largest size_t and compare equal; the
                // prefix check below is what rules out a failure without a message.
                EXPECT_EQ(result.m_strErr.find('\n'), result.m_strErr.size() - 1)
                    << args[0] << result.Describe();
                EXPECT_EQ(result.m_strErr.rfind("sorvel: ", 0), 0u) << result.m_strErr;
            }
            // Only this direction is required. An image that check refuses may still load, for
            // example one whose name has a longer length form than it needs.
            if (args[0] == "put" && check.m_nExitCode == 0) {
                EXPECT_EQ(result.m_nExitCode, 0) << result.Describe();
            }
        }
    }
}

TEST_F(ErrorTest, AnOutputThatCannotBeWrittenIsAFailure) {
    const std::string strPath = MakeStore("f.sv");
    // Output that fails inside the command's loop, long before its end: a stream of 1 MiB
    // to cat and dump, and 3000 streams to list.
    CImageBuilder many;
    for (int i = 0; i < 3000; ++i) many.Add("stream " + std::to_string(i), 1, "");
    const std::string strMany = MakeFile("many.sv", many.String());
    const std::string strBig =
        MakeFile("big.sv", CImageBuilder().Add("s", 1, std::string(1 << 20, 'b')).String());
    // The paths are quoted because the commands pass through a shell. The small store covers
    // output short enough to fail only when it is flushed at the end; the two large ones cover
    // failure in the middle.
    const std::vector<std::string> commands = {
        "ls '" + strPath + "'",    "cat '" + strPath + "' s", "dump '" + strPath + "'",
        "check '" + strPath + "'", "ls '" + strMany + "'",    "ls --json '" + strMany + "'",
        "cat '" + strBig + "' s",  "dump '" + strBig + "'",   "read '" + strBig + "' s hex:4096",
    };
    for (const std::string& strCommand : commands) {
        std::string strLine = "'" + m_strProgram + "' " + strCommand + " > /dev/full";
        // The shell is there for the redirection: every write to /dev/full fails with "No space
        // left on device". The program is the shell's last command, so its exit code becomes the
        // shell's.
        CProgramResult result = CProgramRunner("/bin/sh").Run({"-c", strLine});
        ExpectFailure(result, 1, "sorvel: cannot write to the output: No space left on device");
    }
}

// A command that prints what it changes has printed it all before the file is replaced:
// an output that cannot take it stops the command with exit 1 and every file as it was.
// The other changing commands print nothing, so they lose nothing and go ahead.
TEST_F(ErrorTest, AChangeWhoseOutputCannotBeWrittenIsNotSaved) {
    const std::string strDest = MakeFile("dest.sv", CImageBuilder().Add("s", 1, "old").String());
    const std::string strSource = MakeFile("src.sv", CImageBuilder().Add("s", 2, "new").String());
    // Lines beyond what the output buffers: the write fails while streams are carried.
    CImageBuilder many;
    for (int i = 0; i < 3000; ++i) many.Add("stream " + std::to_string(i), 1, "");
    const std::string strMany = MakeFile("many.sv", many.String());
    const std::string strNew = Path("new.sv");
    const struct {
        std::string strArgs;
        // The failure line names this file, also in the dry runs, which would not change it.
        std::string strFile;  // the file the command would change
        // False for the commands that print nothing: they must succeed and really change the file
        // although the output is full.
        bool bPrints;
    } cases[] = {
        {"merge '" + strDest + "' '" + strSource + "'", strDest, true},
        {"merge '" + strDest + "' '" + strMany + "'", strDest, true},
        {"copy '" + strSource + "' '" + strDest + "'", strDest, true},
        {"copy '" + strSource + "' '" + strNew + "'", strNew, true},
        {"copy '" + strMany + "' '" + strNew + "'", strNew, true},
        {"merge --dry-run '" + strDest + "' '" + strSource + "'", strDest, true},
        {"copy --dry-run '" + strSource + "' '" + strNew + "'", strNew, true},
        {"write '" + strDest + "' s u8:7", strDest, false},
        {"put '" + strDest + "' s '" + strSource + "'", strDest, false},
        {"rm '" + strDest + "' s", strDest, false},
        {"version '" + strDest + "' s 9", strDest, false},
        {"new --force '" + strDest + "'", strDest, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strArgs);
        // Made afresh for each case, since the commands that go ahead change or empty it and the
        // next case needs the stream 's' of version 1 again.
        MakeFile("dest.sv", CImageBuilder().Add("s", 1, "old").String());
        const std::string strBefore = Contents(strDest);
        std::vector<std::string> files = m_dir.List();
        CProgramResult result = CProgramRunner("/bin/sh").Run(
            {"-c", "'" + m_strProgram + "' " + c.strArgs + " > /dev/full"});
        if (c.bPrints) {
            ExpectFailure(result, 1,
                          "sorvel: " + c.strFile +
                              ": cannot write to the output: No space left on device; nothing "
                              "was changed");
            EXPECT_EQ(Contents(strDest), strBefore);
            // The lists of names are compared, not just their sizes. Where the target is new.sv,
            // this is the check that the file was not created, as the contents check looks at
            // dest.sv only.
            EXPECT_EQ(m_dir.List(), files) << "a file was made or left behind";
        } else {
            ExpectSuccess(result);
            EXPECT_NE(Contents(strDest), strBefore);
        }
    }
}

TEST_F(ErrorTest, AnInputThatCannotBeReadLeavesTheFileAsItWas) {
    const std::string strPath = MakeStore("f.sv");
    CountFiles();
    const std::string strBefore = Contents(strPath);
    // Standard input is a folder: every read of it fails.
    std::string strLine =
        "'" + m_strProgram + "' put '" + strPath + "' s - < '" + m_dir.GetPath() + "'";
    // A shell can open a folder for input, so the program does start, and the error first appears
    // inside it.
    CProgramResult result = CProgramRunner("/bin/sh").Run({"-c", strLine});
    ExpectFailure(result, 1,
                  "sorvel: " + strPath +
                      ": the input is a folder, not a file or a pipe (give a file, or pipe the "
                      "bytes in); nothing was changed");
    EXPECT_EQ(Contents(strPath), strBefore);
    EXPECT_EQ(m_dir.List().size(), m_nFiles);
}

TEST_F(ErrorTest, AMissingOrWrongModuleIsAClearError) {
    const std::string strPath = MakeStore("f.sv");
    CountFiles();
    const std::string strNone = Path("none.so");
    ExpectRefused({"--module", strNone, "write", strPath, "s", "u8:1"},
                  "sorvel: cannot load the module '" + strNone +
                      "': No such file or directory (name it with --module or SORVEL_MODULE)",
                  strPath);
    // This module does load and has a LoadApp, but registers nothing, a later failure than the
    // missing file above. The option stands after the command here and before it above; both
    // places must work.
    ExpectRefused({"write", strPath, "s", "u8:1", "--module", SORVEL_TEST_NO_FACTORY_MODULE_PATH},
                  std::string("sorvel: '") + SORVEL_TEST_NO_FACTORY_MODULE_PATH +
                      "' is not a sorvel module: its LoadApp registered no store factory",
                  strPath);

    CProgramRunner runner = Program();
    // The variable now names a library without a LoadApp, and it stays set on this runner for the
    // calls that follow.
    runner.SetVariable("SORVEL_MODULE", SORVEL_TEST_CLASSLIB_PATH);
    CProgramResult result = runner.Run({"rm", strPath, "s"});
    ExpectFailure(result, 1,
                  std::string("sorvel: '") + SORVEL_TEST_CLASSLIB_PATH +
                      "' is not a sorvel module: it has no LoadApp");
    // The option wins over the variable, and commands that only read need no module.
    ExpectSuccess(runner.Run({"--module", SORVEL_TEST_MODULE_PATH, "version", strPath, "s", "6"}));
    ExpectSuccess(runner.Run({"ls", strPath}));
    ExpectSuccess(runner.Run({"check", strPath}));
}

TEST_F(ErrorTest, AProgramWithoutItsModuleBesideItSaysWhereItLooked) {
    const std::string strPath = MakeStore("f.sv");
    ASSERT_EQ(::mkdir(Path("bin").c_str(), 0755), 0);
    const std::string strCopy = Path("bin/sorvel");
    // Only the program is copied, into a folder with no lib folder beside it. WriteFile is given
    // just the contents, so the chmod below makes the copy executable.
    CScratchDir::WriteFile(strCopy, Contents(SORVEL_TEST_PROGRAM_PATH));
    ASSERT_EQ(::chmod(strCopy.c_str(), 0755), 0);
    CProgramRunner runner(strCopy);
    // A SORVEL_MODULE inherited from the environment of the test run would be used instead of the
    // default place, and the expected path would not appear.
    runner.RemoveVariable("SORVEL_MODULE");
    // The default place is the program's own folder followed by "../lib/sorvel/sorvel.so". The
    // message shows the path joined like this, with the ".." left in.
    ExpectFailure(runner.Run({"rm", strPath, "s"}), 1,
                  "sorvel: cannot load the module '" + Path("bin/") +
                      "../lib/sorvel/sorvel.so': No such file or directory (name it with --module "
                      "or SORVEL_MODULE)");
}

}  // namespace
