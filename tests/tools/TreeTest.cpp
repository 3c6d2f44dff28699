// sorvel tree: the shape the records' order fixes and the shape loading gives, the verdict
// on each, the files that fix no shape, Graphviz output that dot renders, and a file of
// gibibytes in bounded memory.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/tools/CliFixture.h"
#include "tests/tools/SparseStore.h"

namespace {

using TreeTest = CliTest;

// Builds an image whose records carry no data and stand in the order of names. That order is what
// fixes the tree: each record is placed as in a pre-order walk, so a caller chooses the saved
// shape by the order of its list. For example, {"b", "a", "c"} gives 'b' two children, while {"a",
// "b", "c"} gives a chain.
std::string Empty(const std::vector<std::string>& names) {
    CImageBuilder image;
    for (const std::string& strName : names) image.Add(strName, 1, "");
    return image.String();
}

TEST_F(TreeTest, SortedRecordsAreAChainThatLoadingRebalances) {
    const std::string strPath = MakeFile("chain.sv", Empty({"a", "b", "c", "d"}));
    CProgramResult result = Run({"tree", strPath});
    ExpectSuccess(result);
    // Balance is the right subtree's height minus the left's, so 'a' with three levels to its
    // right and none to its left has +3. Two levels hold at most 3 streams, which makes 3 the
    // least height for 4. The loaded shape is the one balanced insertion gives: 'c' turns a, b, c
    // around 'b', then 'd' goes under 'c'.
    EXPECT_EQ(result.m_strOut,
              "as saved:\n"
              "'a'  height 4  balance +3\n"
              "  > 'b'  height 3  balance +2\n"
              "    > 'c'  height 2  balance +1\n"
              "      > 'd'  height 1  balance 0\n"
              "as saved: 4 streams, height 4 (the least for 4 is 3): not a balanced tree: 2 of 4 "
              "have a balance beyond -1..+1, the first 'a' with +3\n"
              "after loading:\n"
              "'b'  height 3  balance +1\n"
              "  < 'a'  height 1  balance 0\n"
              "  > 'c'  height 2  balance +1\n"
              "    > 'd'  height 1  balance 0\n"
              "after loading: 4 streams, height 3 (the least for 4 is 3): a balanced tree: every "
              "balance is -1, 0 or +1\n");
    // Each shape alone; the one as saved needs no module.
    result = Run({"tree", "--saved", "--module", Path("no-module.so"), strPath});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut.find("after loading"), std::string::npos);
    result = Run({"tree", "--loaded", strPath});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut.find("as saved"), std::string::npos);
    // The 30 characters are the heading with its newline (15) and the start of the root's line
    // (15).
    EXPECT_EQ(result.m_strOut.substr(0, 30), "after loading:\n'b'  height 3  ");
    // The two shape options exclude each other, and the exit code is 2, not the 1 of a file that
    // has no shape.
    EXPECT_EQ(Run({"tree", "--saved", "--loaded", strPath}).m_nExitCode, 2);

    // Deeper than 32 levels a line says its depth instead of indenting further.
    std::vector<std::string> names;
    // Two-digit numbers make string order equal to number order, so the 40 names s10 to s49 form a
    // chain to the right. 's42' is at depth 32 with the root at 0, hence height 40 - 32 = 8,
    // balance +7 and 2 * 32 = 64 spaces.
    for (int i = 10; i < 50; ++i) names.push_back("s" + std::to_string(i));
    result = Run({"tree", "--saved", MakeFile("deep.sv", Empty(names))});
    ExpectSuccess(result);
    // The leading newline pins the indent to exactly 64 spaces; without it a deeper indent would
    // match too.
    EXPECT_NE(
        result.m_strOut.find("\n" + std::string(64, ' ') + "> 's42'  height 8  balance +7\n" +
                             std::string(64, ' ') + "(depth 33) > 's43'  height 7  balance +6\n"),
        std::string::npos)
        << result.m_strOut;
}

TEST_F(TreeTest, AStoreSavedByTheProgramIsABalancedTree) {
    const std::string strPath = Path("made.sv");
    ExpectSuccess(Run({"new", strPath}));
    for (const char* pszName : {"m", "f", "t", "b", "h"})
        ExpectSuccess(Run({"put", strPath, pszName}, "x"));
    CProgramResult result = Run({"tree", strPath});
    ExpectSuccess(result);
    const std::string strVerdict =
        "\nas saved: 5 streams, height 3 (the least for 5 is 3): a balanced tree: every balance "
        "is -1, 0 or +1\nafter loading: the same shape\n";
    // Must stop the test on failure: with a shorter output the unsigned subtraction below would
    // wrap and substr would throw.
    ASSERT_GT(result.m_strOut.size(), strVerdict.size());
    // Only the closing verdicts are compared, which leaves open which of the balanced shapes the
    // five puts make.
    EXPECT_EQ(result.m_strOut.substr(result.m_strOut.size() - strVerdict.size()), strVerdict)
        << result.m_strOut;
    // Four zero bytes are a whole store without streams; in a store that has some, the first
    // record begins at byte 4.
    result = Run({"tree", MakeFile("empty.sv", std::string(4, '\0'))});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut,
              "as saved: no streams, an empty tree\nafter loading: the same shape\n");
}

TEST_F(TreeTest, AFileThatNoStoreSavedHasNoShapeAsSaved) {
    // In dup.sv the third record takes the place of the first on loading: 'x' goes, 'y' is left as
    // the root, and the new name is inserted to its left. In order.sv 'c' has already opened the
    // right subtree of 'b', so 'a' comes too late to be its left child.
    const struct {
        const char* pszFile;
        std::string strImage, strWhy, strLoaded;
    } cases[] = {
        {"dup.sv",
         CImageBuilder()
             .Add("x", 1, "")
             .Add("y", 1, "")
             .Add(std::string("x\0z", 3), 2, "")
             .String(),
         "records 1 ('x') at byte 4 and 3 ('x\\x00z') at byte 24 name one stream, since names "
         "compare up to their first 0 byte, and a directory holds each stream once",
         "'y'  height 2  balance -1\n  < 'x\\x00z'  height 1  balance 0\n"},
        {"order.sv", Empty({"b", "c", "a"}),
         "record 3 ('a') sorts before record 1 ('b') but follows the records of its right "
         "subtree, so the records stand in no search tree's pre-order",
         "'b'  height 2  balance 0\n  < 'a'  height 1  balance 0\n  > 'c'  height 1  balance 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszFile);
        const std::string strPath = MakeFile(c.pszFile, c.strImage);
        CProgramResult result = Run({"tree", strPath});
        ExpectSuccess(result);
        // The search text ends in a space, so it passes over the heading "after loading:" and cuts
        // at the verdict line, which leaves the verdict on the loaded shape out of the comparison.
        EXPECT_EQ(result.m_strOut.substr(0, result.m_strOut.find("after loading: ")),
                  "as saved: no shape: " + c.strWhy + "\nafter loading:\n" + c.strLoaded);
        // Text output can report the missing shape and still succeed, but a graph needs a shape to
        // draw, so --dot, which takes the saved one by default, fails.
        ExpectFailure(Run({"tree", "--dot", strPath}), 1,
                      "sorvel: " + strPath + ": no shape as saved: " + c.strWhy +
                          " (--loaded gives the shape after loading)");
        ExpectSuccess(Run({"tree", "--dot", "--loaded", strPath}));
    }
}

// Names of every kind of byte in DOT's string form and in valid UTF-8, a stand-in for a
// missing child, a node out of balance in red.
TEST_F(TreeTest, DotIsGraphvizTextOfOneShape) {
    // Names compare as unsigned bytes: 'z' is 0x7a and sorts before 0xff, so the last record
    // becomes the left child of the third. The explicit length 8 keeps the zero byte and what
    // follows it in the name.
    const std::string strPath = MakeFile("odd.sv", CImageBuilder()
                                                       .Add("m", 1, "")
                                                       .Add("a\"q\\\n", 1, "")
                                                       .Add("z\xff\xc3\xa9", 1, "")
                                                       .Add(std::string("zz\0after", 8), 1, "")
                                                       .String());
    CProgramResult result = Run({"tree", "--dot", strPath});
    ExpectSuccess(result);
    // Names are escaped twice: a newline byte becomes \x0a, then DOT doubles that backslash. The
    // single \n before "balance" is DOT's own line break. The invisible n2r fills the right side,
    // so that n3 is drawn as a left child.
    EXPECT_EQ(result.m_strOut,
              "digraph sorvel {\n"
              "  graph [label=\"" +
                  strPath +
                  " as saved\", labelloc=t, ordering=out];\n"
                  "  node [shape=box, fontname=\"monospace\"];\n"
                  "  n0 [label=\"'m'\\nbalance +1\"];\n"
                  "  n0 -> n1;\n"
                  "  n0 -> n2;\n"
                  "  n1 [label=\"'a\\\"q\\\\x5c\\\\x0a'\\nbalance 0\"];\n"
                  "  n2 [label=\"'z\\\\xff\xc3\xa9'\\nbalance -1\"];\n"
                  "  n2 -> n3;\n"
                  "  n2r [label=\"\", style=invis];\n"
                  "  n2 -> n2r [style=invis];\n"
                  "  n3 [label=\"'zz\\\\x00after'\\nbalance 0\"];\n"
                  "}\n");
    result = Run({"tree", "--dot", MakeFile("chain.sv", Empty({"a", "b", "c"}))});
    ExpectSuccess(result);
    EXPECT_NE(result.m_strOut.find("  n0 [label=\"'a'\\nbalance +2\", color=red];\n"),
              std::string::npos)
        << result.m_strOut;
}

TEST_F(TreeTest, DotOfAShapeRendersWithGraphviz) {
    if (::access("/usr/bin/dot", X_OK) != 0) GTEST_SKIP() << "graphviz's dot is not installed";
    // As saved, 'm' has balance -2 (left height 3, right height 1) and the name after it +2, so
    // the two passes render different trees, one of them out of balance.
    const std::string strPath =
        MakeFile("odd.sv", Empty({"m", "a\"q\\\n", "b", "c", "z\xff\xc3\xa9"}));
    for (const char* pszShape : {"--saved", "--loaded"}) {
        CProgramResult result = Run({"tree", "--dot", pszShape, strPath});
        ExpectSuccess(result);
        CProgramRunner dot("/usr/bin/dot");
        dot.SetInput(result.m_strOut);
        CProgramResult svg = dot.Run({"-Tsvg"});
        EXPECT_EQ(svg.m_nExitCode, 0) << svg.Describe();
        // dot can warn on stderr and still exit with 0, so the exit code alone would not show a
        // label it had trouble with.
        EXPECT_EQ(svg.m_strErr, "") << pszShape;
        EXPECT_NE(svg.m_strOut.find("<svg"), std::string::npos);
        // One box a stream, each labelled with its balance.
        size_t nBoxes = 0;
        // The label's line break puts the balance in a text element of its own, so ">balance "
        // occurs once per box. The ++n steps past a match, or find would return it forever.
        for (size_t n = 0; (n = svg.m_strOut.find(">balance ", n)) != std::string::npos; ++n)
            ++nBoxes;
        EXPECT_EQ(nBoxes, 5u) << pszShape;
    }
}

TEST_F(TreeTest, AFileOfGibibytesTakesMemoryForItsHeadersOnly) {
    std::unique_ptr<CScratchDir> pFolder = CSparseStore::Folder();
    const std::string strPath = *pFolder / "huge.sv";
    // Three streams of 1 GiB each put the record of 'c' beyond 2 GiB, more than a signed 32-bit
    // offset can reach.
    CSparseStore::Write(strPath, {{"b", 1u << 30}, {"a", 1u << 30}, {"c", 1u << 30}});
    CProgramResult result = Run({"tree", strPath});
    ExpectSuccess(result);
    EXPECT_EQ(result.m_strOut,
              "as saved:\n"
              "'b'  height 2  balance 0\n"
              "  < 'a'  height 1  balance 0\n"
              "  > 'c'  height 1  balance 0\n"
              "as saved: 3 streams, height 2 (the least for 3 is 2): a balanced tree: every "
              "balance is -1, 0 or +1\n"
              "after loading: the same shape\n");
    // The limit is 128 MiB, an eighth of a single stream, so reading even one stream whole would
    // break it. No shape option is given, so the limit covers working out both shapes.
    EXPECT_LT(result.m_nMaxRssKiB, 128 * 1024);
}

}  // namespace
