// sorvel stat: the figures of a store file, in text and JSON, for a store of every kind of
// size and version, empty stores, duplicate records, the debris of saves, and a file of
// gibibytes.
#include <memory>
#include <string>

#include "tests/tools/CliFixture.h"
#include "tests/tools/SparseStore.h"

namespace {

// Fixture for the stat tests. Run, MakeFile and Path come from CliTest; the one thing added here
// is a store image whose figures two output formats are checked against.
class StatTest : public CliTest {
protected:
    // Six one-letter names, so a record's header takes 10 bytes: 1 for the name's length, 1 for
    // the name, 4 for the version and 4 for the size. With the 4-byte count that makes 64 header
    // bytes, and the streams add 100 + 0 + 5 + 1000 + 4 + 64 = 1173. The order of the records
    // matters as well, because the tree's shape follows from it; a change here changes the
    // expected text and JSON below.
    std::string Mixed() const {
        return MakeFile("s.sv", CImageBuilder()
                                    .Add("m", 3, std::string(100, 'x'))
                                    .Add("c", -2, "")
                                    .Add("b", 1, "yyyyy")
                                    .Add("t", 7, std::string(1000, 'z'))
                                    .Add("x", 1, "0123")
                                    .Add("z", 2, std::string(64, 'q'))
                                    .String());
    }
};

TEST_F(StatTest, TheFiguresOfAStoreAndTheDebrisBesideIt) {
    const std::string strPath = Mixed();
    // The name is a dot, the store's own file name, ".sorvel-" and six characters, which is what
    // ties this file to s.sv. Its text is 11 bytes long, the figure reported below.
    const std::string strDebris = MakeFile(".s.sv.sorvel-Ab12Cd", "half a save");
    CProgramResult result = Run({"stat", strPath});
    ExpectSuccess(result);
    // The sizes in order are 0, 4, 5, 64, 100, 1000; with an even number of them the median is the
    // lower of the middle two, 5. The fullest rows of the histogram hold 2 streams and get 40
    // marks, so a row of 1 gets 20. Five of the six streams are listed as largest, which leaves
    // out the empty 'c'. Read in file order, m, t, x and z form a chain of height 4, while six
    // names fit in height 3.
    EXPECT_EQ(result.m_strOut,
              strPath +
                  ": 6 streams in 6 records; 1237 bytes in all: 1173 of stream data, 64 of "
                  "the count and record headers\n"
                  "sizes: smallest 0, median 5, largest 1000\n"
                  "  0         1  ####################\n"
                  "  1         0\n"
                  "  2-3       0\n"
                  "  4-7       2  ########################################\n"
                  "  8-15      0\n"
                  "  16-31     0\n"
                  "  32-63     0\n"
                  "  64-127    2  ########################################\n"
                  "  128-255   0\n"
                  "  256-511   0\n"
                  "  512-1023  1  ####################\n"
                  "versions: lowest -2, highest 7\n"
                  "largest:\n"
                  "  1000  't', version 7\n"
                  "   100  'm', version 3\n"
                  "    64  'z', version 2\n"
                  "     5  'b', version 1\n"
                  "     4  'x', version 1\n"
                  "tree: height 4 as saved, 3 at the least; not a balanced tree\n"
                  "duplicates: none\n"
                  "debris of interrupted saves: 1 file, 11 bytes (left by saves that did "
                  "not finish, unless one is running now)\n"
                  "  '" +
                  strDebris + "'  11 bytes\n");

    // The same store again, so the JSON must agree with the text figure for figure. It also gives
    // dropped_bytes, which is 0 here since no two records share a name.
    result = Run({"stat", "--json", strPath});
    ExpectSuccess(result);
    EXPECT_EQ(
        result.m_strOut,
        "{\"file\": \"" + strPath +
            "\", \"streams\": 6, \"records\": 6, \"bytes\": 1237, \"stream_bytes\": 1173, "
            "\"header_bytes\": 64, \"dropped_bytes\": 0,\n"
            " \"sizes\": {\"smallest\": 0, \"median\": 5, \"largest\": 1000, \"histogram\": "
            "[{\"from\": 0, \"to\": 0, \"streams\": 1}, {\"from\": 1, \"to\": 1, \"streams\": 0}, "
            "{\"from\": 2, \"to\": 3, \"streams\": 0}, {\"from\": 4, \"to\": 7, \"streams\": 2}, "
            "{\"from\": 8, \"to\": 15, \"streams\": 0}, {\"from\": 16, \"to\": 31, \"streams\": "
            "0}, {\"from\": 32, \"to\": 63, \"streams\": 0}, {\"from\": 64, \"to\": 127, "
            "\"streams\": 2}, {\"from\": 128, \"to\": 255, \"streams\": 0}, {\"from\": 256, "
            "\"to\": 511, \"streams\": 0}, {\"from\": 512, \"to\": 1023, \"streams\": 1}]},\n"
            " \"versions\": {\"lowest\": -2, \"highest\": 7},\n"
            " \"largest\": [{\"name\": \"t\", \"name_hex\": \"74\", \"size\": 1000, \"version\": "
            "7}, {\"name\": \"m\", \"name_hex\": \"6d\", \"size\": 100, \"version\": 3}, "
            "{\"name\": \"z\", \"name_hex\": \"7a\", \"size\": 64, \"version\": 2}, {\"name\": "
            "\"b\", \"name_hex\": \"62\", \"size\": 5, \"version\": 1}, {\"name\": \"x\", "
            "\"name_hex\": \"78\", \"size\": 4, \"version\": 1}],\n"
            " \"tree\": {\"height\": 4, \"smallest_height\": 3, \"balanced\": false},\n"
            " \"duplicates\": {\"names\": 0, \"dropped_records\": 0},\n"
            " \"debris\": [{\"file\": \"" +
            strDebris + "\", \"bytes\": 11}]}\n");
}

TEST_F(StatTest, EmptyStoresAndDuplicateRecords) {
    // All the cases are written to the same f.sv, and the JSON check after the loop reads what the
    // last one left there. The duplicates case must therefore stay last.
    const struct {
        const char* pszCase;
        std::string strImage, strExpected;  // all but the first line
    } cases[] = {
        {"empty", std::string(4, '\0'),
         "sizes: no streams\n"
         "tree: height 0 as saved, 0 at the least; a balanced tree\n"
         "duplicates: none\n"
         "debris of interrupted saves: none\n"},
        {"negative count", CImageBuilder().Count(-1).String(),
         "sizes: no streams\n"
         "tree: height 0 as saved, 0 at the least; a balanced tree\n"
         "duplicates: none\n"
         "debris of interrupted saves: none\n"},
        {"duplicates",
         CImageBuilder()
             .Add("a", 1, "xxx")
             .Add("b", 1, "")
             .Add(std::string("a\0z", 3), 2, "y")
             .String(),
         "sizes: smallest 0, median 0, largest 1\n"
         "  0  1  ########################################\n"
         "  1  1  ########################################\n"
         "versions: lowest 1, highest 2\n"
         "largest:\n"
         "  1  'a\\x00z', version 2\n"
         "  0  'b', version 1\n"
         "tree: no shape as saved: records name one stream twice (sorvel tree says more)\n"
         "duplicates: 1 name held by more than one record; loading drops 1 record of 3 bytes\n"
         "debris of interrupted saves: none\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        CProgramResult result = Run({"stat", MakeFile("f.sv", c.strImage)});
        ExpectSuccess(result);
        // The first line holds the path and the totals, so the comparison starts after the first
        // line break.
        EXPECT_EQ(result.m_strOut.substr(result.m_strOut.find('\n') + 1), c.strExpected);
    }
    // Headers are counted for all three records, the dropped one too: 4 for the count, 10 for 'a',
    // 10 for 'b' and 12 for the three-byte name make 36. The stream data counts what loading
    // keeps, the 1 byte of the later record; the 3 bytes of the earlier one are the dropped bytes.
    CProgramResult result = Run({"stat", "--json", Path("f.sv")});
    EXPECT_NE(
        result.m_strOut.find("\"stream_bytes\": 1, \"header_bytes\": 36, \"dropped_bytes\": 3"),
        std::string::npos)
        << result.m_strOut;
    // With a name held twice the saved order describes no tree, so height and balanced are null
    // rather than a number. The smallest height is still known from the two streams that remain.
    EXPECT_NE(result.m_strOut.find("\"tree\": {\"height\": null, \"smallest_height\": 2, "
                                   "\"balanced\": null},\n \"duplicates\": {\"names\": 1, "
                                   "\"dropped_records\": 1}"),
              std::string::npos)
        << result.m_strOut;
}

// The streams hold 3 * 1073741824 + 7 = 3221225479 bytes, and the headers take 4 + 3 * 10 = 34.
TEST_F(StatTest, AFileOfGibibytesTakesMemoryForItsHeadersOnly) {
    std::unique_ptr<CScratchDir> pFolder = CSparseStore::Folder();
    const std::string strPath = *pFolder / "huge.sv";
    CSparseStore::Write(strPath, {{"b", 1u << 30}, {"a", (1u << 30) + 7}, {"c", 1u << 30}});
    CProgramResult result = Run({"stat", strPath});
    ExpectSuccess(result);
    // The colon matters: "largest:" skips the word "largest" in the sizes line and cuts at the
    // heading of the list. The histogram has a single row because all three sizes fall in one
    // range, and rows outside the smallest and largest sizes are not printed.
    EXPECT_EQ(result.m_strOut.substr(0, result.m_strOut.find("largest:")),
              strPath +
                  ": 3 streams in 3 records; 3221225513 bytes in all: 3221225479 of stream data, "
                  "34 of the count and record headers\n"
                  "sizes: smallest 1073741824, median 1073741824, largest 1073741831\n"
                  "  1073741824-2147483647  3  ########################################\n"
                  "versions: lowest 1, highest 1\n");
    // The limit is 128 MiB, an eighth of the smallest stream, so holding even one stream in memory
    // would break it.
    EXPECT_LT(result.m_nMaxRssKiB, 128 * 1024);
}

}  // namespace
