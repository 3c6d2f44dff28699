// sorvel diff: each kind of difference, the streams as loading makes them, the order of the
// records, the exit status as cmp has it, files of gibibytes in bounded memory, and the
// bytes of random stores as cmp compares them.
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/CliFixture.h"
#include "tests/tools/SparseStore.h"

namespace {

// Writes pairs of store files into a scratch folder, runs the real program's diff on them as a
// child process and checks its exit status and exact output. The files come from CImageBuilder
// byte by byte, so a test can hold images with repeated names, a negative count or a cut end; the
// gibibyte test uses CSparseStore instead. Diff puts together the command line and hands it to
// Run, and the order of its two paths decides which file is "a" and which is "b" in the output.
// Status 0 means the same, 1 a difference and 2 trouble. The last test takes its expected values
// from cmp and awk rather than from literals.
class DiffTest : public CliTest {
protected:
    CProgramResult Diff(const std::vector<std::string>& options, const std::string& strA,
                        const std::string& strB) const {
        std::vector<std::string> args = {"diff"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(strA);
        args.push_back(strB);
        return Run(args);
    }
};

TEST_F(DiffTest, EachDifferenceIsALineInNameOrderAndTheStatusIsOne) {
    // The embedded NUL needs the explicit length 5: built from the bare literal, the name would
    // stop at "nul". That name is paired with the plain 'nul' of the other file and reported as
    // one stream with two names, not as one stream missing on each side.
    const std::string strA = MakeFile("a.sv", CImageBuilder()
                                                  .Add("same", 1, "equal")
                                                  .Add("bytes", 1, "0123456789")
                                                  .Add("version", 1, "v")
                                                  .Add("longer", 2, "abcdef")
                                                  .Add("only-a", 3, "aa")
                                                  .Add(std::string("nul\0a", 5), 1, "n")
                                                  .String());
    // The records stand in a different order from those of a.sv, so the sorted output below cannot
    // come from the order of either file.
    const std::string strB = MakeFile("b.sv", CImageBuilder()
                                                  .Add("zz-only-b", 1, "")
                                                  .Add("longer", 2, "abXdefghi")
                                                  .Add("version", 7, "v")
                                                  .Add("bytes", 1, "0x2345678x")
                                                  .Add("same", 1, "equal")
                                                  .Add("nul", 1, "n")
                                                  .String());
    CProgramResult result = Diff({}, strA, strB);
    EXPECT_EQ(result.m_nExitCode, 1) << result.Describe();
    EXPECT_EQ(result.m_strErr, "");
    // Bytes are counted from 0 and only over the length both streams have. "0123456789" against
    // "0x2345678x" differs at 1 and 9, hence 2 of 10. "abcdef" against "abXdefghi" differs only at
    // 2 within the first 6, and the three extra bytes show in the size line alone, so 'longer'
    // takes two lines but counts once. The 4 differing streams are bytes, longer, nul and version.
    EXPECT_EQ(result.m_strOut,
              "'bytes': 2 of the 10 bytes differ, the first at byte 1\n"
              "'longer': size 6 in " +
                  strA + ", 9 in " + strB +
                  "\n"
                  "'longer': 1 of the first 6 bytes differ, the first at byte 2\n"
                  "'nul\\x00a': named 'nul\\x00a' in " +
                  strA + ", 'nul' in " + strB +
                  "\n"
                  "only in " +
                  strA +
                  ": 'only-a' (version 3, 2 bytes)\n"
                  "'version': version 1 in " +
                  strA + ", 7 in " + strB +
                  "\n"
                  "only in " +
                  strB + ": 'zz-only-b' (version 1, 0 bytes)\n" + strA + " and " + strB +
                  " differ: 4 streams differing, 1 only in " + strA + ", 1 only in " + strB +
                  ", 1 the same\n");

    result = Diff({"--json"}, strA, strB);
    EXPECT_EQ(result.m_nExitCode, 1) << result.Describe();
    // The JSON has one object for each name, so the two text lines of 'longer' become one. A
    // stream that differs only in version or name has null for first_differing_byte, since 0 would
    // mean the first byte. name_hex_b appears only where the two names differ. same_order is
    // reported here without --order, while the text output above leaves the order out.
    EXPECT_EQ(result.m_strOut,
              "{\"a\": \"" + strA + "\", \"b\": \"" + strB +
                  "\", \"differences\": [\n"
                  "  {\"name\": \"bytes\", \"name_hex\": \"6279746573\", \"version_a\": 1, "
                  "\"version_b\": 1, \"size_a\": 10, \"size_b\": 10, \"first_differing_byte\": 1, "
                  "\"differing_bytes\": 2},\n"
                  "  {\"name\": \"longer\", \"name_hex\": \"6c6f6e676572\", \"version_a\": 2, "
                  "\"version_b\": 2, \"size_a\": 6, \"size_b\": 9, \"first_differing_byte\": 2, "
                  "\"differing_bytes\": 1},\n"
                  "  {\"name\": \"nul\\u0000a\", \"name_hex\": \"6e756c0061\", \"name_hex_b\": "
                  "\"6e756c\", \"version_a\": 1, \"version_b\": 1, \"size_a\": 1, \"size_b\": 1, "
                  "\"first_differing_byte\": null, \"differing_bytes\": 0},\n"
                  "  {\"name\": \"only-a\", \"name_hex\": \"6f6e6c792d61\", \"only_in\": \"a\", "
                  "\"version\": 3, \"size\": 2},\n"
                  "  {\"name\": \"version\", \"name_hex\": \"76657273696f6e\", \"version_a\": 1, "
                  "\"version_b\": 7, \"size_a\": 1, \"size_b\": 1, \"first_differing_byte\": null, "
                  "\"differing_bytes\": 0},\n"
                  "  {\"name\": \"zz-only-b\", \"name_hex\": \"7a7a2d6f6e6c792d62\", \"only_in\": "
                  "\"b\", \"version\": 1, \"size\": 0}\n"
                  "], \"same\": false, \"same_order\": false, \"streams_a\": 6, \"streams_b\": 6, "
                  "\"only_in_a\": 1, \"only_in_b\": 1, \"differing\": 4, \"same_streams\": 1}\n");

    result = Diff({"--quiet"}, strA, strB);
    EXPECT_EQ(result.m_nExitCode, 1);
    EXPECT_EQ(result.m_strOut + result.m_strErr, "");
}

// A name of any bytes is JSON text beside its exact bytes in hex: valid UTF-8 (U+202E
// too) as it is, every control by its number, a byte that is not UTF-8 as U+FFFD; and so
// is the path of a file.
TEST_F(DiffTest, InJsonANameOfAnyBytesIsTextBesideItsHex) {
    const std::string strA = MakeFile("a\"\\b.sv", CImageBuilder().Add("same", 1, "").String());
    // The last name is split into two literals because a hex escape takes in each hex digit that
    // follows, and the 'a' would become part of \x82. Its bytes e2 82 begin a three-byte character
    // that the 'a' cuts short, and each of them becomes its own U+FFFD; ff gives the third. The
    // bytes c2 85 in the name before it are valid UTF-8 for the control U+0085.
    const std::string strB = MakeFile("b.sv", CImageBuilder()
                                                  .Add("same", 1, "")
                                                  .Add("q\"b\\s", 1, "")
                                                  .Add("c\x01\n\x7f\xc2\x85", 2, "")
                                                  .Add("r\xe2\x80\xae\xe2\x82"
                                                       "a\xff",
                                                       3, "")
                                                  .String());
    // Puts a backslash before each quote and backslash of the path, which is how the JSON must
    // show it; $& stands for the matched character.
    const std::string strShownA = std::regex_replace(strA, std::regex(R"(["\\])"), R"(\$&)");
    CProgramResult result = Diff({"--json"}, strA, strB);
    EXPECT_EQ(result.m_nExitCode, 1) << result.Describe();
    EXPECT_EQ(result.m_strOut,
              "{\"a\": \"" + strShownA + "\", \"b\": \"" + strB +
                  "\", \"differences\": [\n"
                  "  {\"name\": \"c\\u0001\\u000a\\u007f\\u0085\", \"name_hex\": \"63010a7fc285\", "
                  "\"only_in\": \"b\", \"version\": 2, \"size\": 0},\n"
                  "  {\"name\": \"q\\\"b\\\\s\", \"name_hex\": \"7122625c73\", \"only_in\": \"b\", "
                  "\"version\": 1, \"size\": 0},\n"
                  "  {\"name\": \"r\\u202e\\ufffd\\ufffda\\ufffd\", \"name_hex\": "
                  "\"72e280aee28261ff\", \"only_in\": \"b\", \"version\": 3, \"size\": 0}\n"
                  "], \"same\": false, \"same_order\": false, \"streams_a\": 1, \"streams_b\": 4, "
                  "\"only_in_a\": 0, \"only_in_b\": 3, \"differing\": 0, \"same_streams\": 1}\n");
}

// The stores are what loading makes of the files: the later of two records of a name,
// a name in any length form, no records for a negative count.
TEST_F(DiffTest, FilesThatLoadAsOneStoreAreTheSame) {
    // A length of 300 does not fit in one byte, so the shortest form this name can take is u16.
    const std::string strName300(300, 'n');
    // Each pair must also agree in record order, because a different order would print a note and
    // the output is expected to be empty. In the second pair x therefore has to take the place of
    // its later record: x, y, x loads as y, x. In the first pair, four zero bytes are a count of
    // 0, and a count of -3 loads as no records too.
    const struct {
        const char* pszCase;
        std::string strA, strB;
    } cases[] = {
        {"empty stores", std::string(4, '\0'), CImageBuilder().Count(-3).String()},
        {"a record replaced by a later one",
         CImageBuilder().Add("x", 1, "old").Add("y", 2, "").Add("x", 4, "new").String(),
         CImageBuilder().Add("y", 2, "").Add("x", 4, "new").String()},
        {"a name in each length form",
         CImageBuilder()
             .AddWithSize("ab", 1, 1, {'1'}, CImageBuilder::EForm::u8)
             .AddWithSize(strName300, 1, 1, {'3'}, CImageBuilder::EForm::u16)
             .String(),
         CImageBuilder()
             .AddWithSize("ab", 1, 1, {'1'}, CImageBuilder::EForm::u32)
             .AddWithSize(strName300, 1, 1, {'3'}, CImageBuilder::EForm::u32)
             .String()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        CProgramResult result = Diff({}, MakeFile("a.sv", c.strA), MakeFile("b.sv", c.strB));
        ExpectSuccess(result);
        EXPECT_EQ(result.m_strOut, "");
    }
    // A stream with an empty name and no data is still a stream: it is listed and counted, and
    // makes the stores differ.
    const std::string strEmpty = MakeFile("empty.sv", std::string(4, '\0'));
    const std::string strOne = MakeFile("one.sv", CImageBuilder().Add("", 1, "").String());
    CProgramResult result = Diff({}, strEmpty, strOne);
    EXPECT_EQ(result.m_nExitCode, 1);
    EXPECT_EQ(result.m_strOut, "only in " + strOne + ": '' (version 1, 0 bytes)\n" + strEmpty +
                                   " and " + strOne + " differ: 0 streams differing, 0 only in " +
                                   strEmpty + ", 1 only in " + strOne + ", 0 the same\n");
}

TEST_F(DiffTest, AnotherOrderOfTheRecordsIsSaidAndADifferenceOnlyWithOrder) {
    const std::string strA =
        MakeFile("a.sv", CImageBuilder().Add("a", 1, "1").Add("b", 1, "2").String());
    const std::string strB =
        MakeFile("b.sv", CImageBuilder().Add("b", 1, "2").Add("a", 1, "1").String());
    // Without --order a different record order leaves the status at 0, but it is still said on
    // standard output. So empty output and status 0 are not the same test.
    CProgramResult result = Diff({}, strA, strB);
    ExpectSuccess(result);
    // The place named is the first at which the two orders part, counted from 1, unlike byte
    // positions, which start at 0.
    const std::string strWhere =
        "stream 1 in file order is 'a' in " + strA + ", 'b' in " + strB + "\n";
    EXPECT_EQ(result.m_strOut,
              strA + " and " + strB +
                  " hold the same streams, their records in another order: " + strWhere);
    // With --order the same finding gives status 1 and a summary line, though the counts still
    // show 0 differing and 2 the same.
    result = Diff({"--order"}, strA, strB);
    EXPECT_EQ(result.m_nExitCode, 1);
    EXPECT_EQ(result.m_strOut, "the records stand in another order: " + strWhere + strA + " and " +
                                   strB + " differ: 0 streams differing, 0 only in " + strA +
                                   ", 0 only in " + strB + ", 2 the same, in another order\n");
    EXPECT_EQ(Diff({"--quiet"}, strA, strB).m_nExitCode, 0);
    EXPECT_EQ(Diff({"--quiet", "--order"}, strA, strB).m_nExitCode, 1);
    // --order also decides "same" in the JSON: both streams are equal here, yet it is false.
    result = Diff({"--json", "--order"}, strA, strB);
    EXPECT_NE(result.m_strOut.find("\"same\": false, \"same_order\": false"), std::string::npos)
        << result.m_strOut;
    result = Diff({"--order"}, strA, strA);
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut, "");
}

// Trouble is status 2 with one line, in every format, as cmp has it.
TEST_F(DiffTest, TroubleIsOneLineAndStatusTwo) {
    const std::string strGood = MakeFile("good.sv", CImageBuilder().Add("s", 1, "x").String());
    // The image is a 4-byte count, then a 1-byte name length, the name 's', a 4-byte version and a
    // 4-byte size. The size thus starts at byte 10, and keeping 12 bytes leaves half of it.
    const std::string strCut =
        MakeFile("cut.sv", CImageBuilder().Add("s", 1, "xyz").String().substr(0, 12));
    const std::string strMissing = Path("missing.sv");
    const struct {
        std::vector<std::string> args;
        std::string strLine;
    } cases[] = {
        {{"diff", strGood, strMissing},
         "sorvel: cannot open '" + strMissing + "': No such file or directory"},
        {{"diff", "--quiet", strMissing, strGood},
         "sorvel: cannot open '" + strMissing + "': No such file or directory"},
        {{"diff", "--json", strCut, strGood},
         "sorvel: " + strCut + ": the data ends inside the size of stream 's' (at byte 10)"},
        {{"diff", strGood, "/dev/stdin"},
         "sorvel: /dev/stdin: diff reads the streams of a file in name order, which needs a file "
         "it can read at any place, not a pipe"},
    };
    for (const auto& c : cases) {
        // The good store is also given as standard input, so the /dev/stdin row is refused for
        // being a pipe and not for what it holds.
        CProgramResult result = Run(c.args, Contents(strGood));
        ExpectFailure(result, 2, c.strLine);
        EXPECT_EQ(result.m_strOut, "") << c.args[1];
    }
    CProgramResult result = Run({"diff", strGood});
    EXPECT_EQ(result.m_nExitCode, 2) << "a usage error";
}

TEST_F(DiffTest, FilesOfGibibytesAreComparedInBoundedMemory) {
    const uint32_t nSize = 1u << 30;
    const std::vector<CSparseStore::CStream> streams = {{"a", nSize}, {"b", nSize}, {"c", nSize}};
    std::unique_ptr<CScratchDir> pFolder = CSparseStore::Folder();
    const std::string strA = *pFolder / "a.sv", strB = *pFolder / "b.sv";
    CSparseStore::Write(strA, streams);
    std::vector<uint64_t> offsets = CSparseStore::Write(strB, streams);
    // Overwrites the last three bytes of 'c', which were zero. The middle byte stays zero, so 2
    // bytes differ and not 3, the first at 1073741824 - 3 = 1073741821. The patched place lies
    // about 3 GiB into the file, past what a signed 32-bit offset can reach.
    CSparseStore::Patch(strB, offsets[2] + nSize - 3, std::string("\x01\x00\x02", 3));
    CProgramResult result = Diff({}, strA, strB);
    EXPECT_EQ(result.m_nExitCode, 1) << result.Describe();
    EXPECT_EQ(result.m_strOut,
              "'c': 2 of the 1073741824 bytes differ, the first at byte 1073741821\n" + strA +
                  " and " + strB + " differ: 1 stream differing, 0 only in " + strA +
                  ", 0 only in " + strB + ", 2 the same\n");
    // The limit is 128 MiB, an eighth of a single stream, so reading even one stream whole into
    // memory would fail here.
    EXPECT_LT(result.m_nMaxRssKiB, 128 * 1024);
}

// Random stores, one changed from the other byte by byte, in size and in which streams it
// holds; every stream that both hold is compared by cmp -l too.
TEST_F(DiffTest, AgreesWithCmpOnTheBytesOfEveryStreamOfRandomStores) {
    // Matches both forms of the bytes line, "of the 10 bytes" and "of the first 6 bytes". The
    // optional word is group 3, so the position is group 4. Size lines and "only in" lines do not
    // match.
    const std::regex lineForm(
        "'(s[0-9]+)': ([0-9]+) of the (first )?[0-9]+ bytes? differ, the first at byte ([0-9]+)");
    for (uint32_t nSeed = 1; nSeed <= 4; ++nSeed) {
        SCOPED_TRACE("seed " + std::to_string(nSeed));
        std::mt19937 random(nSeed);
        // n must not be 0. The engine's sequence is fixed by the standard, so a seed named in a
        // failure gives the same stores again.
        auto Below = [&random](size_t n) { return static_cast<size_t>(random() % n); };
        CImageBuilder a, b;
        std::string strScript;
        for (int i = 0; i < 12; ++i) {
            const std::string strName = "s" + std::to_string(i);
            // One stream longer than the pieces the program compares at a time.
            std::string strBytes(i == 0 ? 300 * 1024 + Below(1000) : Below(2000), '\0');
            // Bytes run from 0 to 3, and the flip of the lowest bit below keeps them there.
            for (char& ch : strBytes) ch = static_cast<char>(Below(4));
            std::string strOther = strBytes;
            // About one stream in four gets a new size from 0 up to 49 bytes more than it had;
            // added bytes are zero.
            if (Below(4) == 0) strOther.resize(Below(strOther.size() + 50));
            // Makes up to 19 flips at random places. A place hit twice is back to its old value,
            // so the number of flips is not the number of differing bytes; that number is left to
            // cmp. The check for empty keeps Below from dividing by 0 after a resize to nothing.
            for (size_t n = Below(20); n-- > 0 && !strOther.empty();)
                strOther[Below(strOther.size())] ^= 1;
            const bool bInA = Below(8) != 0, bInB = Below(8) != 0;
            if (bInA) a.Add(strName, 1, strBytes);
            if (bInB) b.Add(strName, 1, strOther);
            if (!bInA || !bInB) continue;
            const std::string strFiles =
                MakeFile(strName + ".a", strBytes) + " " + MakeFile(strName + ".b", strOther);
            // cmp -l prints a line for each differing byte, led by its position counted from 1, so
            // awk takes off 1 to match diff and NR is the count. A stream without differing bytes
            // prints nothing. If one file is shorter, cmp stops at its end and complains on
            // standard error, which is dropped. The pipeline's status is awk's, so cmp's own 1 for
            // a difference does not fail the script.
            strScript += "cmp -l " + strFiles + " 2>/dev/null | awk -v s=" + strName +
                         " 'NR == 1 {f = $1 - 1} END {if (NR) print s, NR, f}'\n";
        }
        const std::string strA = MakeFile("a.sv", a.String()), strB = MakeFile("b.sv", b.String());
        CProgramResult diff = Diff({}, strA, strB);
        ASSERT_NE(diff.m_nExitCode, 2) << diff.Describe();
        CProgramResult cmp = CProgramRunner("/bin/sh").Run({"-c", strScript});
        ASSERT_EQ(cmp.m_nExitCode, 0) << cmp.Describe();

        // Sets, because the two sides list streams in different orders: the script runs s0 to s11
        // by number, while diff sorts by name and puts s10 before s2.
        std::set<std::string> fromCmp, fromDiff;
        std::istringstream lines(cmp.m_strOut);
        for (std::string strLine; std::getline(lines, strLine);) fromCmp.insert(strLine);
        for (std::sregex_iterator it(diff.m_strOut.begin(), diff.m_strOut.end(), lineForm), end;
             it != end; ++it) {
            fromDiff.insert((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[4].str());
        }
        EXPECT_EQ(fromDiff, fromCmp) << diff.m_strOut;
        // Two empty sets would also be equal, so a seed that yields no differing bytes must fail
        // rather than pass unnoticed.
        EXPECT_FALSE(fromCmp.empty()) << "no stream of differing bytes: the seed shows nothing";
    }
}

}  // namespace
