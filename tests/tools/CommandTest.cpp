// Every command's main path, run through the built program on files, with outputs and
// files checked byte for byte.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/tools/CliFixture.h"
#include "tools/commands/CommandTable.h"

namespace {

using CommandTest = CliTest;

// Checks only the status and that something was said; the wording is left to the tests below. The
// files named here are not made, so 2 rather than 1, the status of a file that cannot be opened,
// also shows that the arguments are judged first.
TEST_F(CommandTest, AUsageErrorExitsTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"new"},
        {"cat", "f.sv"},
        {"ls", "--nope", "f.sv"},
        {"write", "f.sv", "s"},
        {"read", "f.sv", "s"},
        {"version", "f.sv", "s", "high"},
        {"write", "f.sv", "s", "--at", "-1", "u8:1"},
        {"merge", "f.sv"},
        {"new", "a.sv", "b.sv"},
    };
    for (const auto& args : cases) {
        CProgramResult result = Run(args);
        EXPECT_EQ(result.m_nExitCode, 2)
            << (args.empty() ? "(none)" : args[0]) << result.Describe();
        EXPECT_NE(result.m_strErr, "");
    }
}

// Every number on the command line is a whole decimal or 0x number that fits where it
// goes; anything else is a usage error that names the argument, and nothing changes.
TEST_F(CommandTest, EveryNumberArgumentIsAWholeNumberThatFits) {
    // Ten digits, so that the byte at each offset tells its own position when the stream is read
    // back below.
    const std::string strPath =
        MakeFile("n.sv", CImageBuilder().Add("s", 5, "0123456789").String());
    const std::string strBefore = Contents(strPath);
    const std::string strWrite = "; usage: sorvel write [--at N] FILE NAME VALUE...";
    const std::string strRead = "; usage: sorvel read [--at N] FILE NAME TYPE...";
    const std::string strVersion = "; usage: sorvel version FILE NAME [NEW]";
    const std::string strNotOffset =
        " is not a number 0 or more (a whole decimal number, or 0x and hex digits)";
    const std::string strNotVersion =
        " is not a number (a whole decimal number, or 0x and hex digits)";
    // The range cases lie just past an end or where a narrow integer would wrap: 0x80000000 is
    // 2147483648, one above the highest offset, while 18446744073709551616 and 0x100000000 would
    // turn into 0 if cut to 64 and 32 bits.
    const struct {
        std::vector<std::string> args;
        std::string strLine;  // after "sorvel: "
    } cases[] = {
        {{"write", strPath, "s", "--at", "", "u8:1"}, "write: --at: ''" + strNotOffset + strWrite},
        {{"write", strPath, "s", "--at", "-1", "u8:1"},
         "write: --at: '-1'" + strNotOffset + strWrite},
        {{"write", strPath, "s", "--at", "1.5", "u8:1"},
         "write: --at: '1.5'" + strNotOffset + strWrite},
        {{"write", strPath, "s", "--at", "+3", "u8:1"},
         "write: --at: '+3'" + strNotOffset + strWrite},
        {{"write", strPath, "s", "--at", " 3", "u8:1"},
         "write: --at: ' 3'" + strNotOffset + strWrite},
        {{"write", strPath, "s", "--at", "0x", "u8:1"},
         "write: --at: '0x'" + strNotOffset + strWrite},
        {{"write", strPath, "s", "--at", "0xg", "u8:1"},
         "write: --at: '0xg'" + strNotOffset + strWrite},
        {{"write", strPath, "s", "--at", "0x80000000", "u8:1"},
         "write: --at: 0x80000000 is out of range (0 to 2147483647)" + strWrite},
        {{"write", strPath, "s", "--at", "18446744073709551616", "u8:1"},
         "write: --at: 18446744073709551616 is out of range (0 to 2147483647)" + strWrite},
        // Letters are digits of hex alone.
        {{"write", strPath, "s", "--at", "1a", "u8:1"},
         "write: --at: '1a'" + strNotOffset + strWrite},
        {{"write", strPath, "s", "--at", "A", "u8:1"},
         "write: --at: 'A'" + strNotOffset + strWrite},
        {{"read", strPath, "s", "--at", "0x1g", "u8"},
         "read: --at: '0x1g'" + strNotOffset + strRead},
        {{"version", strPath, "s", "1a"}, "version: NEW: '1a'" + strNotVersion + strVersion},
        {{"version", strPath, "s", "--", "-1a"},
         "version: NEW: '-1a'" + strNotVersion + strVersion},
        {{"--wait", "1a", "read", strPath, "s", "u8"},
         "read: --wait: '1a'" + strNotOffset + strRead},
        {{"read", strPath, "s", "--at", "", "u8"}, "read: --at: ''" + strNotOffset + strRead},
        {{"read", strPath, "s", "--at", "99999999999999999999999", "u8"},
         "read: --at: 99999999999999999999999 is out of range (0 to 2147483647)" + strRead},
        {{"version", strPath, "s", ""}, "version: NEW: ''" + strNotVersion + strVersion},
        {{"version", strPath, "s", "high"}, "version: NEW: 'high'" + strNotVersion + strVersion},
        {{"version", strPath, "s", "7 "}, "version: NEW: '7 '" + strNotVersion + strVersion},
        {{"version", strPath, "s", "2147483648"},
         "version: NEW: 2147483648 is out of range (-2147483648 to 2147483647)" + strVersion},
        {{"version", strPath, "s", "--", "-2147483649"},
         "version: NEW: -2147483649 is out of range (-2147483648 to 2147483647)" + strVersion},
        {{"version", strPath, "s", "0x100000000"},
         "version: NEW: 0x100000000 is out of range (-2147483648 to 2147483647)" + strVersion},
        // --wait is the program's, before the command or after it.
        {{"--wait", "", "write", strPath, "s", "u8:1"},
         "write: --wait: ''" + strNotOffset + strWrite},
        {{"write", "--wait", "-1", strPath, "s", "u8:1"},
         "write: --wait: '-1'" + strNotOffset + strWrite},
        {{"write", strPath, "s", "u8:1", "--wait", "86401"},
         "write: --wait: 86401 is out of range (0 to 86400)" + strWrite},
        {{"--wait", "1s", "read", strPath, "s", "u8"},
         "read: --wait: '1s'" + strNotOffset + strRead},
    };
    // The cases share one file, so it is compared after each run; a change would otherwise be
    // blamed on a later case.
    for (const auto& c : cases) {
        CProgramResult result = Run(c.args);
        ExpectFailure(result, 2, "sorvel: " + c.strLine);
        EXPECT_EQ(Contents(strPath), strBefore);
    }

    // What is a number is taken in both forms, up to the ends of the range.
    ExpectSuccess(Run({"write", strPath, "s", "--at", "0x2", "hex:aa"}));
    // A leading 0 does not mean octal: "010" is 10, the end of the ten-byte stream, so bb is
    // appended. Read as octal 8 it would overwrite the digit '8'.
    ExpectSuccess(Run({"write", strPath, "s", "--at", "010", "hex:bb"}));
    // Eleven bytes: aa has replaced the '2' at offset 2 and bb follows the '9'.
    EXPECT_EQ(Run({"read", strPath, "s", "--at", "0", "hex:11"}).m_strOut,
              "3031aa33343536373839bb\n");
    // 0xA is offset 10, the byte appended above, and bb is 187. The prefix and the digits are
    // accepted in either case.
    EXPECT_EQ(Run({"read", strPath, "s", "--at", "0xA", "u8"}).m_strOut, "187\n");
    EXPECT_EQ(Run({"read", strPath, "s", "--at", "0Xa", "u8"}).m_strOut, "187\n");
    ExpectSuccess(Run({"version", strPath, "s", "0x10"}));
    EXPECT_EQ(Run({"version", strPath, "s"}).m_strOut, "16\n");
    ExpectSuccess(Run({"version", strPath, "s", "2147483647"}));
    // The stream in n.sv now stands at the highest version, so raising to negative numbers needs a
    // second store that starts at the lowest.
    const std::string strLow = MakeFile("low.sv", CImageBuilder().Add("s", INT32_MIN, "").String());
    // A negative number is taken here without "--" before it. It equals the current version, which
    // is accepted too.
    ExpectSuccess(Run({"version", strLow, "s", "-2147483648"}));
    ExpectSuccess(Run({"version", strLow, "s", "-0x10"}));
    EXPECT_EQ(Run({"version", strLow, "s"}).m_strOut, "-16\n");
}

// What is not understood is named, and a name that begins with '-' is shown its way in.
TEST_F(CommandTest, UsageErrorsNameWhatWasNotUnderstood) {
    // The stream really is called "-n", so the refused command lines below would be right if the
    // dash did not make it look like an option.
    const std::string strPath = MakeFile("u.sv", CImageBuilder().Add("-n", 1, "dash").String());
    // In the table's order, as the help lists them.
    const std::string strCommands = CCommandTable::ListNames();
    // Followed in each case by the command's usage with "--" put in after its options, which is
    // the form the user has to type.
    const std::string strDash =
        "; a name or value that begins with '-' goes after '--', which ends the options: ";
    // Once the command is known its name leads the line, even when the bad option came before it,
    // as with --bogus check. Without a command there is no such prefix. An unknown command is
    // reported as such even when --help follows it.
    const struct {
        std::vector<std::string> args;
        std::string strLine;  // after "sorvel: "
    } cases[] = {
        {{}, "no command given; the commands are " + strCommands + " (sorvel --help tells more)"},
        {{"frob"}, "unknown command 'frob'; the commands are " + strCommands},
        {{"frob", "--help"}, "unknown command 'frob'; the commands are " + strCommands},
        {{"cat", strPath, "-n"}, "cat: unknown option '-n'" + strDash + "sorvel cat -- FILE NAME"},
        {{"write", strPath, "-n", "u8:1"},
         "write: unknown option '-n'" + strDash + "sorvel write [--at N] -- FILE NAME VALUE..."},
        {{"ls", "--nope", strPath},
         "ls: unknown option '--nope'" + strDash + "sorvel ls [--json] -- FILE"},
        {{"--bogus", "check", strPath},
         "check: unknown option '--bogus'" + strDash + "sorvel check -- FILE"},
        {{"cat", strPath}, "cat: NAME is missing; usage: sorvel cat FILE NAME"},
        {{"new", "a.sv", "b.sv"},
         "new: unexpected argument 'b.sv'; usage: sorvel new [--force] FILE"},
        {{"write", strPath, "s", "--at"},
         "write: --at needs a value; usage: sorvel write [--at N] FILE NAME VALUE..."},
        {{"--module", "", "write", strPath, "s", "u8:1"},
         "write: --module: the module's path is empty; usage: sorvel write [--at N] FILE NAME "
         "VALUE..."},
        {{"--module", ""}, "--module: the module's path is empty"},
    };
    for (const auto& c : cases) ExpectFailure(Run(c.args), 2, "sorvel: " + c.strLine);

    // The way the lines show works.
    CProgramResult result = Run({"cat", strPath, "--", "-n"});
    ExpectSuccess(result);
    // No newline is expected, because cat writes the stream's bytes and nothing else.
    EXPECT_EQ(result.m_strOut, "dash");
}

// The printed path shows where the module is looked for. It is the program's own folder with a
// relative part added, and the ".." is not folded away.
TEST_F(CommandTest, VersionPrintsTheProjectsVersionAndTheModule) {
    CProgramResult result = Run({"--version"});
    ExpectSuccess(result);
    const std::string strModule = std::string(SORVEL_TEST_PROGRAM_PATH);
    // rfind('/') + 1 keeps the slash, so the relative part can be added directly.
    EXPECT_EQ(result.m_strOut, std::string("sorvel ") + SORVEL_TEST_VERSION +
                                   "\nmodule: " + strModule.substr(0, strModule.rfind('/') + 1) +
                                   "../lib/sorvel/sorvel.so\n");
    // A module that is missing is noted in the output but is no failure, since printing the
    // version does not need it.
    result = Run({"--module", Path("none.so"), "--version"});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut, std::string("sorvel ") + SORVEL_TEST_VERSION +
                                   "\nmodule: " + Path("none.so") + " (not there)\n");
}

// Writing to /dev/full fails with "No space left on device". Output this short may sit in a buffer
// until it is flushed, so the program has to check that last step too before it reports success.
TEST_F(CommandTest, HelpAndVersionThatCannotBeWrittenFail) {
    for (const char* pszArgs : {"--help", "ls --help", "--version"}) {
        // The program's path is quoted against spaces, while the arguments are not, so that the
        // shell splits "ls --help" into two words.
        std::string strLine = "'" + m_strProgram + "' " + pszArgs + " > /dev/full";
        CProgramResult result = CProgramRunner("/bin/sh").Run({"-c", strLine});
        ExpectFailure(result, 1, "sorvel: cannot write to the output: No space left on device");
    }
}

TEST_F(CommandTest, NewMakesAnEmptyStoreAndReplacesOnlyWithForce) {
    const std::string strPath = Path("new.sv");
    ExpectSuccess(Run({"new", strPath}));
    // An empty store is just its record count, a 32-bit zero.
    EXPECT_EQ(Contents(strPath), std::string(4, '\0'));

    // Puts a store with a stream under the same name, so that a wrong replacement would lose
    // something visible.
    MakeFile("new.sv", CImageBuilder().Add("keep", 1, "me").String());
    ExpectFailure(
        Run({"new", strPath}), 1,
        "sorvel: " + strPath + ": already exists (give --force to replace it with an empty store)");
    // The refusal must leave the old bytes as they were; only the run with --force below empties
    // the file.
    EXPECT_EQ(Contents(strPath), CImageBuilder().Add("keep", 1, "me").String());
    ExpectSuccess(Run({"new", "--force", strPath}));
    EXPECT_EQ(Contents(strPath), std::string(4, '\0'));
}

// The record with an empty name and no data must still get its line and be counted in the total.
TEST_F(CommandTest, LsListsEveryRecordInFileOrderWithATotal) {
    const std::string strPath = MakeFile("ls.sv", CImageBuilder()
                                                      .Add("alpha", 1, std::string(64, '\0'))
                                                      .Add("b", 12, "xyz")
                                                      .Add("", 3, "")
                                                      .String());
    CProgramResult result = Run({"ls", strPath});
    ExpectSuccess(result);
    // Columns fit their widest entry: names are padded on the right to the 7 columns of 'alpha'
    // with its quotes, while versions and sizes are padded on the left.
    EXPECT_EQ(result.m_strOut,
              "'alpha'   1  64\n"
              "'b'      12   3\n"
              "''        3   0\n"
              "total: 3 streams, 67 bytes\n");

    result = Run({"ls", "--json", strPath});
    ExpectSuccess(result);
    // The offset is where the record starts, not its data. 'alpha' starts at 4, after the count,
    // and takes 1 + 5 + 4 + 4 + 64 = 78 bytes, so 'b' starts at 82. That one takes 13, which gives
    // 95.
    EXPECT_EQ(
        result.m_strOut,
        "{\"file\": \"" + strPath +
            "\", \"streams\": [\n"
            "  {\"name\": \"alpha\", \"name_hex\": \"616c706861\", \"version\": 1, \"size\": 64, "
            "\"offset\": 4},\n"
            "  {\"name\": \"b\", \"name_hex\": \"62\", \"version\": 12, \"size\": 3, \"offset\": "
            "82},\n"
            "  {\"name\": \"\", \"name_hex\": \"\", \"version\": 3, \"size\": 0, \"offset\": 95}\n"
            "], \"count\": 3, \"bytes\": 67}\n");
}

TEST_F(CommandTest, LsOfAnEmptyStoreAndOfOddNames) {
    const std::string strEmpty = MakeFile("empty.sv", std::string(4, '\0'));
    CProgramResult result = Run({"ls", strEmpty});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut, "total: 0 streams, 0 bytes\n");
    result = Run({"ls", "--json", strEmpty});
    // With no streams the JSON list closes on the same line instead of spreading over several.
    EXPECT_EQ(result.m_strOut,
              "{\"file\": \"" + strEmpty + "\", \"streams\": [], \"count\": 0, \"bytes\": 0}\n");

    // One name holds a newline, which has to be escaped, and the other a two-byte UTF-8 letter,
    // which is shown as it is and counts as one column. The total also needs the singular "1
    // byte".
    const std::string strOdd = MakeFile(
        "odd.sv", CImageBuilder().Add("two\nlines", -1, "x").Add("caf\xc3\xa9", 1, "").String());
    result = Run({"ls", strOdd});
    EXPECT_EQ(result.m_strOut,
              "'two\\x0alines'  -1  1\n"
              "'caf\xc3\xa9'           1  0\n"
              "total: 2 streams, 1 byte\n");
}

TEST_F(CommandTest, LsAndCheckReadOnlyTheHeadersOfAFileOfGibibytes) {
    // Three streams of 1 GiB in a sparse file: only the headers take disk space, and a
    // program that read the bytes would take seconds and gibibytes.
    const std::string strPath = Path("huge.sv");
    // 1 GiB fits the signed 32-bit size field of a record, but the sum of three does not, so the
    // totals need a wider type.
    const int32_t nSize = 1 << 30;
    int hFile = ::open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(hFile, 0);
    // Offset of the next write. It is moved past the data without writing, which is what leaves
    // holes in the file.
    off_t nAt = 0;
    // Writes at nAt and moves it on. The ASSERT inside returns from this lambda only, not from the
    // test.
    auto Put = [&](const std::string& str) {
        ASSERT_EQ(::pwrite(hFile, str.data(), str.size(), nAt), static_cast<ssize_t>(str.size()));
        nAt += static_cast<off_t>(str.size());
    };
    Put(CImageBuilder::Int32(3));
    for (const char* pszName : {"a", "b", "c"}) {
        // A header is 10 bytes: the name's length, the one-letter name, the version and the size.
        Put(std::string(1, '\x01') + pszName + CImageBuilder::Int32(2) +
            CImageBuilder::Int32(nSize));
        nAt += nSize;
    }
    // Nothing was written after the last header, so the file would end there. Extending it to nAt
    // supplies the last stream's bytes as a hole.
    ASSERT_EQ(::ftruncate(hFile, nAt), 0);
    ::close(hFile);

    CProgramResult result = Run({"ls", strPath});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut,
              "'a'  2  1073741824\n"
              "'b'  2  1073741824\n"
              "'c'  2  1073741824\n"
              "total: 3 streams, 3221225472 bytes\n");
    // The limit is 128 MiB, an eighth of a single stream, so loading even one of them would exceed
    // it.
    EXPECT_LT(result.m_nMaxRssKiB, 128 * 1024);
    result = Run({"check", strPath});
    ExpectSuccess(result);
    // 4 bytes of count, three headers of 10 and 3 GiB of data make 3221225506.
    EXPECT_EQ(
        result.m_strOut,
        strPath + ": ok: 3 streams, 3221225472 bytes of stream data, 3221225506 bytes in all\n");
    EXPECT_LT(result.m_nMaxRssKiB, 128 * 1024);
}

// Columns are measured in terminal columns, not bytes, and a long name does not widen
// the others' column beyond the cap.
TEST_F(CommandTest, LsPadsNamesByColumnsUpToACap) {
    // With its quotes this takes 62 columns, past the cap of 40, so its line simply runs over
    // while the other lines stay padded to 40.
    const std::string strLong(60, 'x');
    const std::string strPath = MakeFile("cols.sv", CImageBuilder()
                                                        .Add("ab", 1, "")
                                                        .Add("\xe6\x97\xa5\xe6\x9c\xac", 1, "")
                                                        .Add("cafe\xcc\x81", 1, "")
                                                        .Add(strLong, 1, "")
                                                        .String());
    CProgramResult result = Run({"ls", strPath});
    ExpectSuccess(result);
    // The column is 40 wide: 'ab' takes 4, the two wide characters 6, the combining
    // accent none.
    EXPECT_EQ(result.m_strOut,
              "'ab'" + std::string(36, ' ') + "  1  0\n" + "'\xe6\x97\xa5\xe6\x9c\xac'" +
                  std::string(34, ' ') + "  1  0\n" + "'cafe\xcc\x81'" + std::string(34, ' ') +
                  "  1  0\n" + "'" + strLong + "'  1  0\n" + "total: 4 streams, 0 bytes\n");
}

// One rule for every name and file name in a line: controls, the backslash, the quote,
// C1 controls and bytes that are not UTF-8 are escaped, so nothing raw reaches the
// terminal and a one-line message stays one line.
TEST_F(CommandTest, NamesAndFileNamesAreShownByOneRule) {
    const std::string strC1 = "c1\xc2\x9b";  // CSI, which a terminal obeys
    // The byte ff cannot occur in UTF-8, so it tests the rule for invalid bytes, whereas the name
    // above is valid UTF-8 for a control character.
    const std::string strBad = "bad\xff";
    const std::string strPath =
        MakeFile("odd\nname\xfe.sv", CImageBuilder().Add(strC1, 1, "").Add(strBad, 2, "").String());
    // The path as a line should show it, with the newline and the byte fe written as escapes.
    const std::string strShown = Path("odd\\x0aname\\xfe.sv");
    CProgramResult result = Run({"ls", strPath});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut,
              "'c1\\xc2\\x9b'  1  0\n"
              "'bad\\xff'     2  0\n"
              "total: 2 streams, 0 bytes\n");
    result = Run({"dump", strPath});
    ExpectSuccess(result);
    // Both names are 4 bytes long, so each record without data takes 13 bytes: the first starts at
    // byte 4, the second at 17, and the file ends at 30.
    EXPECT_EQ(result.m_strOut,
              "'c1\\xc2\\x9b': version 1, 0 bytes (record 1 at byte 4)\n00000000\n\n"
              "'bad\\xff': version 2, 0 bytes (record 2 at byte 17)\n00000000\n");
    result = Run({"ls", "--json", strPath});
    ExpectSuccess(result);
    // JSON has its own escape for the control character, so "name" differs from the form used in
    // plain lines. "name_hex" gives the exact bytes.
    EXPECT_NE(result.m_strOut.find("\"name\": \"c1\\u009b\", \"name_hex\": \"6331c29b\""),
              std::string::npos)
        << result.m_strOut;
    // Builds the expected hex of the whole path, two digits a byte. The unsigned char matters:
    // where char is signed, fe would shift to a negative index.
    std::string strHex;
    for (unsigned char c : strPath)
        strHex += "0123456789abcdef"[c >> 4], strHex += "0123456789abcdef"[c & 0xF];
    EXPECT_NE(result.m_strOut.find("\"file_hex\": \"" + strHex + "\""), std::string::npos)
        << "a file name that is not UTF-8 is given in bytes too: " << result.m_strOut;
    // A file name that is valid UTF-8 is complete in "file", so the extra field must not appear.
    const std::string strPlain = MakeFile("plain.sv", std::string(4, '\0'));
    EXPECT_EQ(Run({"ls", "--json", strPlain}).m_strOut.find("file_hex"), std::string::npos);

    ExpectFailure(Run({"cat", strPath, "nope\x1b"}), 1,
                  "sorvel: " + strShown + ": no stream 'nope\\x1b'");
    // A backslash in the name is escaped as well, so the text \x0a in a line cannot be confused
    // with a name that holds those four characters.
    ExpectFailure(
        Run({"cat", Path("no\nsuch\\.sv"), "s"}), 1,
        "sorvel: cannot open '" + Path("no\\x0asuch\\x5c.sv") + "': No such file or directory");
    // A file of no bytes is not an empty store, which has a four-byte count.
    const std::string strEmpty = MakeFile("empty\x9b.sv", "");
    result = Run({"check", strEmpty});
    EXPECT_EQ(result.m_nExitCode, 1);
    // The finding of check is its result, so it goes to standard output even when the status is 1.
    EXPECT_EQ(result.m_strOut, Path("empty\\x9b.sv") + ": not a store file: it is empty\n");
    result = Run({"check", strPath});
    EXPECT_EQ(result.m_strOut,
              strShown + ": ok: 2 streams, 0 bytes of stream data, 30 bytes in all\n");
}

// The README's own use: file names without a folder are files of the current folder, and
// so is a module named without a slash (not a library for the loader to search for).
TEST_F(CommandTest, BareNamesAreFilesOfTheCurrentFolder) {
    // Changes to the scratch folder before starting the program, whose path must therefore be
    // absolute. The runner here starts the shell and does not come from Program(), so env -u takes
    // SORVEL_MODULE out instead. With exec the program replaces the shell.
    auto InFolder = [&](const std::string& strArgs) {
        return CProgramRunner("/bin/sh").Run({"-c", "cd '" + m_dir.GetPath() +
                                                        "' && exec env -u SORVEL_MODULE '" +
                                                        m_strProgram + "' " + strArgs});
    };
    ExpectSuccess(InFolder("new data.sv"));
    ExpectSuccess(InFolder("write data.sv s u8:7"));
    EXPECT_EQ(Contents(Path("data.sv")), CImageBuilder().Add("s", 1, "\x07").String());
    // Any leftover from saving the file would appear in the listing.
    EXPECT_EQ(m_dir.List(), std::vector<std::string>{"data.sv"}) << "no temporary file is left";

    // A copy of the module under a name that exists only in this folder, so it loads only if the
    // bare name is taken as a file here.
    CScratchDir::WriteFile(Path("mod.so"), Contents(SORVEL_TEST_MODULE_PATH));
    ExpectSuccess(InFolder("--module mod.so write data.sv s u8:8"));
    EXPECT_EQ(Contents(Path("data.sv")), CImageBuilder().Add("s", 1, "\x08").String());
    // The system loader finds libc.so.6 when it searches for a library by bare name. The failure
    // shows that no such search takes place: the folder holds no file of that name.
    ExpectFailure(InFolder("--module libc.so.6 rm data.sv s"), 1,
                  "sorvel: cannot load the module 'libc.so.6': No such file or directory (name "
                  "it with --module or SORVEL_MODULE)");
}

TEST_F(CommandTest, AFileNameAtTheSystemsLimitIsSavedAndOneBeyondIsRefused) {
    // The longest name a folder entry may have. A temporary file named by adding to it would be
    // too long, so saving must not depend on such a name.
    const std::string strBase(NAME_MAX, 'f');
    const std::string strLongest = Path(strBase);
    ExpectSuccess(Run({"new", strLongest}));
    // Saving over an existing file is a separate case from making it, and has to cope with the
    // same limit.
    ExpectSuccess(Run({"write", strLongest, "s", "u8:1"}));
    EXPECT_EQ(Run({"read", strLongest, "s", "u8"}).m_strOut, "1\n");
    EXPECT_EQ(m_dir.List(), std::vector<std::string>{strBase}) << "no temporary file is left";

    // One byte longer. The system's own error must come through for making a file and for reading
    // one, and the listing below shows that nothing was made.
    const std::string strTooLong = Path(strBase + "f");
    ExpectFailure(Run({"new", strTooLong}), 1,
                  "sorvel: cannot open '" + strTooLong + "': File name too long");
    ExpectFailure(Run({"ls", strTooLong}), 1,
                  "sorvel: cannot open '" + strTooLong + "': File name too long");
    EXPECT_EQ(m_dir.List(), std::vector<std::string>{strBase});
}

// The small stream holds a zero byte and ff, which text handling would cut short or alter. The
// lengths are given explicitly because a plain literal would end at the zero.
TEST_F(CommandTest, CatGivesAStreamsBytesExactly) {
    std::string strBinary;
    // Multiplying by the odd number 31 runs through all 256 values in each block of 256, and i /
    // 256 shifts the start of the next block by one. Lost, repeated or swapped blocks therefore
    // change the result.
    for (int i = 0; i < 256 * 1024; ++i) strBinary += static_cast<char>((i * 31 + i / 256) & 0xFF);
    const std::string strPath = MakeFile("cat.sv", CImageBuilder()
                                                       .Add("small", 1, std::string("a\0b\xff", 4))
                                                       .Add("big", 2, strBinary)
                                                       .String());
    CProgramResult result = Run({"cat", strPath, "small"});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut, std::string("a\0b\xff", 4));
    result = Run({"cat", strPath, "big"});
    ExpectSuccess(result);
    // Compared inside EXPECT_TRUE, so that a mismatch does not print 256 KiB of binary data twice.
    EXPECT_TRUE(result.m_strOut == strBinary) << "cat of the 256 KiB stream differs";
}

// A store image may hold two records with the same name. Both commands must settle on the last
// one, or they would disagree about what the stream holds.
TEST_F(CommandTest, CatTakesTheLaterOfTwoRecordsOfOneNameAsLoadingDoes) {
    const std::string strPath =
        MakeFile("dup.sv", CImageBuilder().Add("x", 1, "first").Add("x", 2, "second").String());
    EXPECT_EQ(Run({"cat", strPath, "x"}).m_strOut, "second");
    // These are the six bytes of "second" in hex.
    EXPECT_EQ(Run({"read", strPath, "x", "hex:6"}).m_strOut, "7365636f6e64\n");
}

// Without names the streams come in file order with a blank line between them; the last is not
// followed by one.
TEST_F(CommandTest, DumpShowsTheNamedStreamsOrAll) {
    const std::string strPath = MakeFile(
        "dump.sv",
        CImageBuilder().Add("hi", 1, "hello").Add("zeros", 4, std::string(40, '\0')).String());
    CProgramResult result = Run({"dump", strPath, "hi"});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut,
              "'hi': version 1, 5 bytes (record 1 at byte 4)\n"
              "00000000  68 65 6c 6c 6f                                    |hello|\n"
              "00000005\n");
    result = Run({"dump", strPath});
    ExpectSuccess(result);
    // The row at 0x10 equals the one before it and is folded into "*". The remaining 8 bytes get
    // their own row at 0x20, and the closing 00000028 is the size, 40. 'zeros' starts at byte 20,
    // because the record before it takes 16 bytes from byte 4.
    EXPECT_EQ(result.m_strOut,
              "'hi': version 1, 5 bytes (record 1 at byte 4)\n"
              "00000000  68 65 6c 6c 6f                                    |hello|\n"
              "00000005\n"
              "\n"
              "'zeros': version 4, 40 bytes (record 2 at byte 20)\n"
              "00000000  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|\n"
              "*\n"
              "00000020  00 00 00 00 00 00 00 00                           |........|\n"
              "00000028\n");
}

TEST_F(CommandTest, PutMakesAStreamHoldExactlyTheBytesAndKeepsItsVersion) {
    const std::string strPath =
        MakeFile("put.sv", CImageBuilder().Add("s", 7, std::string(64, 'o')).String());
    // Ten bytes with a zero inside and a newline at the end; the length is given so that the
    // literal is not cut at the zero.
    const std::string strData = std::string("new\0bytes\n", 10);
    const std::string strSource = MakeFile("data.bin", strData);

    ExpectSuccess(Run({"put", strPath, "s", strSource}));
    // The stream shrinks from 64 bytes to 10, so nothing of the old content may remain behind the
    // new.
    EXPECT_EQ(Contents(strPath), CImageBuilder().Add("s", 7, strData).String())
        << "same version, exact size";
    EXPECT_EQ(Run({"cat", strPath, "s"}).m_strOut, strData);

    // "-" names standard input, and the run without a source further down must act the same.
    ExpectSuccess(Run({"put", strPath, "s", "-"}, "from stdin"));
    EXPECT_EQ(Contents(strPath), CImageBuilder().Add("s", 7, "from stdin").String());
    ExpectSuccess(Run({"put", strPath, "s"}, ""));
    // Empty input leaves a stream of size 0 with its version; it does not remove the stream.
    EXPECT_EQ(Contents(strPath), CImageBuilder().Add("s", 7, "").String())
        << "standard input is the default";

    // A new name gets version 1; the directory then puts the later name first or not
    // as its shape says: two streams keep their order.
    ExpectSuccess(Run({"put", strPath, "t", "-"}, "tee"));
    // The new stream holds exactly the three bytes given, not the 64 zero bytes that a new stream
    // starts with.
    EXPECT_EQ(Contents(strPath), CImageBuilder().Add("s", 7, "").Add("t", 1, "tee").String());
}

TEST_F(CommandTest, PutOfALargeInputGivesItBackByteForByte) {
    const std::string strPath = MakeFile("big.sv", std::string(4, '\0'));
    // The extra 17 bytes keep the length from being a multiple of a usual buffer size, so the last
    // piece is a short one.
    std::string strData(3 * 1024 * 1024 + 17, '\0');
    // Takes bits 24 to 31 of a product with a large odd number, which gives a pattern without a
    // short period; misplaced blocks would show.
    for (size_t i = 0; i < strData.size(); ++i)
        strData[i] = static_cast<char>((i * 2654435761u) >> 24);
    ExpectSuccess(Run({"put", strPath, "blob"}, strData));
    CProgramResult result = Run({"cat", strPath, "blob"});
    ExpectSuccess(result);
    // Only the sizes are printed on a mismatch, not 3 MiB of bytes.
    EXPECT_TRUE(result.m_strOut == strData)
        << "sizes " << result.m_strOut.size() << " and " << strData.size();
}

TEST_F(CommandTest, WriteGivesExactlyTheValuesInTheStreamsLayoutAndReadGivesThemBack) {
    const std::string strPath = MakeFile("w.sv", std::string(4, '\0'));
    ExpectSuccess(Run({"write", strPath, "v", "u8:7", "u16:7", "u32:7", "i32:-7", "u64:7",
                       "text:hello", "counted:hello", "hex:00ff"}));
    // The values follow each other without padding, integers with their lowest byte first: 1 + 2 +
    // 4 + 4 + 8 + 6 + 9 + 2 = 36 bytes. A text ends in a zero byte, while a counted string has a
    // 32-bit length in front and no end mark. The length 36 is needed because of the zeros inside.
    const std::string strExpected = std::string(
        "\x07"
        "\x07\x00"
        "\x07\x00\x00\x00"
        "\xf9\xff\xff\xff"
        "\x07\x00\x00\x00\x00\x00\x00\x00"
        "hello\0"
        "\x05\x00\x00\x00hello"
        "\x00\xff",
        36);
    EXPECT_EQ(Contents(strPath), CImageBuilder().Add("v", 1, strExpected).String());

    CProgramResult result =
        Run({"read", strPath, "v", "u8", "u16", "u32", "i32", "u64", "text", "counted", "hex:2"});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut, "7\n7\n7\n-7\n7\nhello\nhello\n00ff\n");
    // The values before the counted string take 1 + 2 + 4 + 4 + 8 + 6 = 25 bytes, so reading
    // starts at its length. The two u8 after it are the hex bytes 00 and ff.
    result = Run({"read", strPath, "v", "--at", "25", "counted", "u8", "u8"});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut, "hello\n0\n255\n");

    // Without --at the stream holds the new values alone, however long it was.
    ExpectSuccess(Run({"write", strPath, "v", "u16:0xbeef"}));
    // The stream drops from 36 bytes to 2, lowest byte first, and keeps version 1.
    EXPECT_EQ(Contents(strPath), CImageBuilder().Add("v", 1, "\xef\xbe").String());
}

TEST_F(CommandTest, WriteAtPatchesInPlaceAndGrowsOnlyAtTheEnd) {
    const std::string strPath =
        MakeFile("at.sv", CImageBuilder().Add("s", 5, "0123456789").String());
    ExpectSuccess(Run({"write", strPath, "s", "--at", "2", "hex:aabb"}));
    // The literal is split after \xbb because a hex escape takes in all hex digits that follow,
    // and the 4 would become part of it. The size stays 10.
    EXPECT_EQ(Contents(strPath), CImageBuilder()
                                     .Add("s", 5,
                                          "01\xaa\xbb"
                                          "456789")
                                     .String());
    // Four bytes from offset 8 cover the old '8' and '9' and two more, so the size grows from 10
    // to 12. The number's bytes, lowest first, are 61 62 63 64, or "abcd".
    ExpectSuccess(Run({"write", strPath, "s", "--at", "8", "u32:0x64636261"}));
    EXPECT_EQ(Contents(strPath), CImageBuilder()
                                     .Add("s", 5,
                                          "01\xaa\xbb"
                                          "4567abcd")
                                     .String())
        << "the size becomes the larger of the old size and the end of the values";
    // Offset 12 equals the current size. The text adds '!' and its zero byte, which makes 14.
    ExpectSuccess(Run({"write", strPath, "s", "--at", "12", "text:!"}));
    EXPECT_EQ(Contents(strPath), CImageBuilder()
                                     .Add("s", 5,
                                          std::string("01\xaa\xbb"
                                                      "4567abcd!\0",
                                                      14))
                                     .String())
        << "at the very end it appends";
}

// A link that dangles names the file to make, where it points; the link stays.
TEST_F(CommandTest, NewAndCopyMakeTheFileADanglingLinkPointsTo) {
    const std::string strSource = MakeFile("src.sv", CImageBuilder().Add("a", 2, "src a").String());
    // A relative link text counts from the link's folder, so the new file must appear in the
    // scratch folder and not in the program's current one.
    ASSERT_EQ(::symlink("made-by-new.sv", Path("new-link").c_str()), 0);
    // An absolute text covers the other form a link can have.
    ASSERT_EQ(::symlink(Path("made-by-copy.sv").c_str(), Path("copy-link").c_str()), 0);
    ExpectSuccess(Run({"new", Path("new-link")}));
    EXPECT_EQ(Contents(Path("made-by-new.sv")), std::string(4, '\0'));
    CProgramResult result = Run({"copy", strSource, Path("copy-link")});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut,
              strSource + ": carried over 'a': new in the destination, source version 2\n");
    // Copied into a file that did not exist, the stream keeps its version, so the two stores are
    // equal byte for byte.
    EXPECT_EQ(Contents(Path("made-by-copy.sv")), Contents(strSource));
    // readlink does not end its result with a zero; the zeroed array and the size less one make it
    // a valid C string.
    char ach[256] = {};
    ASSERT_GT(::readlink(Path("new-link").c_str(), ach, sizeof ach - 1), 0) << "the link stays";
    EXPECT_STREQ(ach, "made-by-new.sv");
    // Now the link leads to a file, which new replaces only when told.
    ExpectFailure(Run({"new", Path("new-link")}), 1,
                  "sorvel: " + Path("new-link") +
                      ": already exists (give --force to replace it with an empty store)");
}

// One run may name several streams, and the record between the two removed ones has to survive
// with its version.
TEST_F(CommandTest, RmRemovesTheNamedStreams) {
    const std::string strPath = MakeFile(
        "rm.sv", CImageBuilder().Add("a", 1, "A").Add("b", 2, "B").Add("c", 3, "C").String());
    ExpectSuccess(Run({"rm", strPath, "a", "c"}));
    EXPECT_EQ(Contents(strPath), CImageBuilder().Add("b", 2, "B").String());
    ExpectSuccess(Run({"rm", strPath, "b"}));
    // Removing the last stream leaves a valid empty store, not an empty or missing file.
    EXPECT_EQ(Contents(strPath), std::string(4, '\0'));
}

TEST_F(CommandTest, VersionPrintsAndRaises) {
    const std::string strPath = MakeFile("v.sv", CImageBuilder().Add("s", 3, "bytes").String());
    CProgramResult result = Run({"version", strPath, "s"});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut, "3\n");
    // Giving the version the stream already has succeeds and changes nothing; the next step goes
    // to the highest value the field can hold.
    ExpectSuccess(Run({"version", strPath, "s", "3"}));
    ExpectSuccess(Run({"version", strPath, "s", "2147483647"}));
    // Only the version field differs from the original image; the data is untouched.
    EXPECT_EQ(Contents(strPath), CImageBuilder().Add("s", 2147483647, "bytes").String());
}

TEST_F(CommandTest, VersionAcceptsANegativeStartAndRaisesFromIt) {
    const std::string strPath = MakeFile("neg.sv", CImageBuilder().Add("s", -5, "").String());
    EXPECT_EQ(Run({"version", strPath, "s"}).m_strOut, "-5\n");
    // After "--" the "-2" cannot be taken for an option. It is higher than -5, so this is a raise
    // although both are negative.
    ExpectSuccess(Run({"version", strPath, "s", "--", "-2"}));
    EXPECT_EQ(Run({"version", strPath, "s"}).m_strOut, "-2\n");
}

// A stream is carried over when the source's version is at least the destination's. A stream new
// to the destination starts there at version 1 with 64 zero bytes, so one with source version 0
// loses even to that.
TEST_F(CommandTest, MergeSaysForEachStreamWhetherItWasCarriedOverOrKeptAndWhy) {
    const std::string strDest =
        MakeFile("dest.sv", CImageBuilder().Add("a", 2, "dest a").Add("b", 5, "dest b").String());
    // The order differs from the destination's on purpose: the lines printed follow the source's
    // records. The versions cover lower, higher, equal to a new stream's and below it.
    const std::string strSource = MakeFile("src.sv", CImageBuilder()
                                                         .Add("b", 4, "src b")
                                                         .Add("a", 3, "src a")
                                                         .Add("c", 1, "src c")
                                                         .Add("d", 0, "src d")
                                                         .String());
    // Has the same version of 'a' as the first source, so it meets a tie once that one has been
    // merged.
    const std::string strOther =
        MakeFile("other.sv", CImageBuilder().Add("a", 3, "other a").String());
    const std::string strSourceBefore = Contents(strSource);
    CProgramResult result = Run({"merge", strDest, strSource, strOther});
    ExpectSuccess(result);
    // Sources are taken in the order given, and each sees the result of the one before. That is
    // why the last line shows destination version 3 and not the original 2.
    EXPECT_EQ(
        result.m_strOut,
        strSource + ": kept 'b': destination version 5 is higher than source version 4\n" +
            strSource + ": carried over 'a': source version 3, destination version 2\n" +
            strSource + ": carried over 'c': new in the destination, source version 1\n" +
            strSource +
            ": kept 'd': new in the destination at version 1, higher than source version 0, so it "
            "holds the 64 zero bytes of a new stream\n" +
            strOther + ": carried over 'a': source version 3, destination version 3\n");
    EXPECT_EQ(Contents(strSource), strSourceBefore) << "a source is only read";
    // The tie at version 3 goes to the source merged last.
    EXPECT_EQ(Run({"cat", strDest, "a"}).m_strOut, "other a");
    EXPECT_EQ(Run({"cat", strDest, "b"}).m_strOut, "dest b");
    EXPECT_EQ(Run({"cat", strDest, "c"}).m_strOut, "src c");
    // The stream was made in the destination although its bytes were not carried over, so it
    // exists with zeros.
    EXPECT_EQ(Run({"cat", strDest, "d"}).m_strOut, std::string(64, '\0'));
    EXPECT_EQ(Run({"version", strDest, "a"}).m_strOut, "3\n");
    EXPECT_EQ(Run({"version", strDest, "d"}).m_strOut, "1\n");
}

TEST_F(CommandTest, CopyIntoANewFileMakesItAndIntoAnOldOneFollowsTheVersionRule) {
    const std::string strSource =
        MakeFile("src.sv", CImageBuilder().Add("a", 2, "src a").Add("b", 1, "src b").String());
    const std::string strNew = Path("new.sv");
    CProgramResult result = Run({"copy", strSource, strNew});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut,
              strSource + ": carried over 'a': new in the destination, source version 2\n" +
                  strSource + ": carried over 'b': new in the destination, source version 1\n");
    // The same order, versions and bytes, so a copy into a new file reproduces the source exactly.
    EXPECT_EQ(Contents(strNew), Contents(strSource));

    // 'a' has a higher version here than in the source, and 'z' does not exist there at all.
    const std::string strOld =
        MakeFile("old.sv", CImageBuilder().Add("a", 9, "old a").Add("z", 1, "old z").String());
    result = Run({"copy", strSource, strOld});
    ExpectSuccess(result);
    // No line mentions 'z': the report covers the source's streams, and the destination's others
    // stay as they are.
    EXPECT_EQ(result.m_strOut,
              strSource + ": kept 'a': destination version 9 is higher than source version 2\n" +
                  strSource + ": carried over 'b': new in the destination, source version 1\n");
    EXPECT_EQ(Run({"cat", strOld, "a"}).m_strOut, "old a");
    EXPECT_EQ(Run({"cat", strOld, "b"}).m_strOut, "src b");
    EXPECT_EQ(Run({"cat", strOld, "z"}).m_strOut, "old z");
}

// One of the two streams is empty, which must count as a stream but adds no data bytes.
TEST_F(CommandTest, CheckPassesAWholeStoreImage) {
    const std::string strPath =
        MakeFile("ok.sv", CImageBuilder().Add("a", 1, "xyz").Add("b", 2, "").String());
    CProgramResult result = Run({"check", strPath});
    ExpectSuccess(result);
    // The size in all is 4 for the count, 13 for 'a' and 10 for 'b', whose record is just a
    // header.
    EXPECT_EQ(result.m_strOut,
              strPath + ": ok: 2 streams, 3 bytes of stream data, 27 bytes in all\n");
}

// Each step works on the file the step before it saved, so a damaged save is caught at the step
// that caused it.
TEST_F(CommandTest, AStoreMadeByTheProgramPassesCheckAfterEveryChange) {
    const std::string strPath = Path("life.sv");
    // The patch at offset 4 skips the u32 and replaces "first" and its zero byte with a text of
    // the same length, so the stream stays at 10 bytes.
    const std::vector<std::vector<std::string>> steps = {
        {"new", strPath},
        {"write", strPath, "one", "u32:1", "text:first"},
        {"write", strPath, "two", "counted:second"},
        {"put", strPath, "three", "-"},
        {"version", strPath, "two", "8"},
        {"write", strPath, "one", "--at", "4", "text:FIRST"},
        {"rm", strPath, "three"},
    };
    for (const auto& step : steps) {
        // Standard input is given to every step, though only put, with its "-", is told to read
        // it.
        ExpectSuccess(Run(step, "third"));
        CProgramResult result = Run({"check", strPath});
        EXPECT_EQ(result.m_nExitCode, 0) << step[0] << ": " << result.Describe();
    }
    EXPECT_EQ(Run({"read", strPath, "one", "u32", "text"}).m_strOut, "1\nFIRST\n");
    EXPECT_EQ(Run({"read", strPath, "two", "counted"}).m_strOut, "second\n");
    EXPECT_EQ(Run({"version", strPath, "two"}).m_strOut, "8\n");
    // 'one' is 4 + 6 bytes and 'two' a 4-byte length plus "second", so both are 10 and the total
    // is 20. The removed 'three' must no longer count.
    std::string strList = Run({"ls", strPath}).m_strOut;
    EXPECT_NE(strList.find("'one'  1  10\n"), std::string::npos) << strList;
    EXPECT_NE(strList.find("'two'  8  10\n"), std::string::npos) << strList;
    EXPECT_NE(strList.find("\ntotal: 2 streams, 20 bytes\n"), std::string::npos) << strList;
}

}  // namespace
