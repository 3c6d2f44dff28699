// The tree a pre-order fixes, measured; and, against the frozen images and the shapes the
// directory itself left for them, the shape as saved and the shape the module gives
// after loading.
#include "tools/analysis/PreorderTree.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/ModuleLoader.h"
#include "tests/support/ScratchDir.h"
#include "tools/analysis/LoadedPreorder.h"
#include "tools/analysis/StoreFileReader.h"

namespace {

std::vector<CString> Names(const std::vector<std::string>& names) {
    std::vector<CString> strings;
    for (const std::string& str : names)
        strings.emplace_back(str.data(), static_cast<uint32_t>(str.size()));
    return strings;
}

// The shape in the form of tests/data/*.shape: a node a line in pre-order, indented by
// depth, the name quoted (bytes outside printable ASCII as \xHH, cut after 24 bytes), the
// height and the balance.
std::string ShapeText(const CPreorderTree& tree) {
    std::string strShape;
    std::vector<uint32_t> depths(tree.GetCount(), 0);
    for (uint32_t i = 0; i < tree.GetCount(); ++i) {
        strShape += std::string(2 * depths[i], ' ') + '"';
        const CString& strName = tree.GetName(i);
        for (uint32_t n = 0; n < strName.GetLength() && n < 24; ++n) {
            unsigned char ch = static_cast<unsigned char>(strName.GetString()[n]);
            if (ch >= 0x20 && ch < 0x7F && ch != '"' && ch != '\\') {
                strShape += static_cast<char>(ch);
            } else {
                static const char kHex[] = "0123456789abcdef";
                strShape += std::string("\\x") + kHex[ch >> 4] + kHex[ch & 15];
            }
        }
        strShape += strName.GetLength() > 24
                        ? "...\" (" + std::to_string(strName.GetLength()) + " bytes)"
                        : "\"";
        strShape += " height " + std::to_string(tree.GetHeight(i)) + " balance " +
                    std::to_string(tree.GetBalance(i)) + "\n";
        for (uint32_t nChild : {tree.GetLeft(i), tree.GetRight(i)}) {
            if (nChild != CPreorderTree::kNone) depths[nChild] = depths[i] + 1;
        }
    }
    return strShape;
}

TEST(PreorderTreeTest, APreorderFixesTheTreeAndItsMeasures) {
    const struct {
        std::vector<std::string> names;
        std::string strShape;
        uint32_t nHeight;
        size_t nUnbalanced;
    } cases[] = {
        {{}, "", 0, 0},
        {{"m"}, "\"m\" height 1 balance 0\n", 1, 0},
        {{"b", "a", "c"},
         "\"b\" height 2 balance 0\n  \"a\" height 1 balance 0\n  \"c\" height 1 balance 0\n",
         2,
         0},
        {{"d", "b", "a", "c", "e"},
         "\"d\" height 3 balance -1\n  \"b\" height 2 balance 0\n    \"a\" height 1 balance 0\n"
         "    \"c\" height 1 balance 0\n  \"e\" height 1 balance 0\n",
         3,
         0},
        // Sorted names: a chain to the right; backwards, to the left.
        {{"a", "b", "c", "d"},
         "\"a\" height 4 balance 3\n  \"b\" height 3 balance 2\n    \"c\" height 2 balance 1\n"
         "      \"d\" height 1 balance 0\n",
         4,
         2},
        {{"c", "b", "a"},
         "\"c\" height 3 balance -2\n  \"b\" height 2 balance -1\n    \"a\" height 1 balance 0\n",
         3,
         1},
        // A right subtree under a left child: "c" goes right of "b", not of "a".
        {{"d", "a", "b", "c", "e"},
         "\"d\" height 4 balance -2\n  \"a\" height 3 balance 2\n    \"b\" height 2 balance 1\n"
         "      \"c\" height 1 balance 0\n  \"e\" height 1 balance 0\n",
         4,
         2},
        // Names compare up to their first 0 byte, and unsigned: 0xff after 'z'.
        {{std::string("b\0z", 3), "a", "\xff"},
         "\"b\\x00z\" height 2 balance 0\n  \"a\" height 1 balance 0\n"
         "  \"\\xff\" height 1 balance 0\n",
         2,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strShape);
        CPreorderTree tree;
        ASSERT_TRUE(tree.Build(Names(c.names)));
        EXPECT_EQ(ShapeText(tree), c.strShape);
        EXPECT_EQ(tree.GetHeight(), c.nHeight);
        EXPECT_EQ(tree.GetUnbalancedCount(), c.nUnbalanced);
        EXPECT_EQ(tree.IsBalanced(), c.nUnbalanced == 0);
    }
}

TEST(PreorderTreeTest, ANameTwiceOrOutOfOrderFixesNoTree) {
    using EFault = CPreorderTree::EFault;
    const struct {
        std::vector<std::string> names;
        EFault eFault;
        uint32_t nIndex, nOther;
    } cases[] = {
        // "a" follows the right subtree of "b", which it sorts before.
        {{"b", "c", "a"}, EFault::outOfOrder, 2, 0},
        {{"d", "b", "c", "a"}, EFault::outOfOrder, 3, 1},
        {{"a", "b", "a"}, EFault::sameName, 2, 0},
        {{"c", "b", "b"}, EFault::sameName, 2, 1},
        {{"a", "b", "c", "b"}, EFault::sameName, 3, 1},
        {{"a", std::string("a\0b", 3)}, EFault::sameName, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.back());
        CPreorderTree tree;
        EXPECT_FALSE(tree.Build(Names(c.names)));
        EXPECT_EQ(tree.GetFault(), c.eFault);
        EXPECT_EQ(tree.GetFaultIndex(), c.nIndex);
        EXPECT_EQ(tree.GetFaultOther(), c.nOther);
        EXPECT_EQ(tree.GetCount(), 0u);
    }
}

TEST(PreorderTreeTest, AChainAsLongAsAFileOfSortedNamesIsBuiltWithoutRecursion) {
    std::vector<std::string> names;
    for (int i = 0; i < 200000; ++i) names.push_back("s" + std::to_string(1000000 + i));
    CPreorderTree tree;
    ASSERT_TRUE(tree.Build(Names(names)));
    EXPECT_EQ(tree.GetHeight(), 200000u);
    EXPECT_EQ(tree.GetUnbalancedCount(), 199998u);
    EXPECT_EQ(tree.GetFirstUnbalanced(), 0u);
    EXPECT_EQ(CPreorderTree::SmallestHeight(200000), 18u);
}

TEST(PreorderTreeTest, SmallestHeights) {
    const uint32_t anExpected[] = {0, 1, 2, 2, 3, 3, 3, 3, 4};
    for (uint32_t n = 0; n < 9; ++n) EXPECT_EQ(CPreorderTree::SmallestHeight(n), anExpected[n]);
    EXPECT_EQ(CPreorderTree::SmallestHeight(0x7FFFFFFF), 31u);
}

// tests/data holds, per image X, the shape the directory had after loading X.sv, taken from
// its own nodes. The shape as saved (X.resaved.sv, or X.sv where the two are the same) and
// the shape the module reports after loading X.sv must be that one.
TEST(PreorderTreeTest, TheShapesOfTheFrozenImagesAreTheDirectorysOwn) {
    const std::string strData = SORVEL_TEST_DATA_DIR;
    CModuleLoader loader(SORVEL_TEST_MODULE_PATH);
    std::vector<std::string> images;
    DIR* pDir = ::opendir(strData.c_str());
    ASSERT_NE(pDir, nullptr);
    while (const dirent* pEntry = ::readdir(pDir)) {
        std::string strName = pEntry->d_name;
        if (strName.size() > 6 && strName.compare(strName.size() - 6, 6, ".shape") == 0)
            images.push_back(strName.substr(0, strName.size() - 6));
    }
    ::closedir(pDir);
    ASSERT_GE(images.size(), 15u);
    auto Records = [](const std::string& strPath) {
        std::vector<CRecordHeader> records;
        CStoreFileReader reader(strPath);
        reader.Scan([&records](const CRecordHeader& header) {
            records.push_back(header);
            return true;
        });
        return records;
    };
    for (const std::string& strImage : images) {
        SCOPED_TRACE(strImage);
        const std::string strShape = CScratchDir::ReadFile(strData + "/" + strImage + ".shape");
        const std::string strResaved = strData + "/" + strImage + ".resaved.sv";
        std::vector<CString> saved;
        for (const CRecordHeader& header : Records(
                 CScratchDir::Exists(strResaved) ? strResaved : strData + "/" + strImage + ".sv"))
            saved.push_back(header.m_strName);
        CPreorderTree tree;
        ASSERT_TRUE(tree.Build(saved));
        EXPECT_EQ(ShapeText(tree), strShape) << "as saved";
        EXPECT_TRUE(tree.IsBalanced());
        // merge-qr's shape is that of a load into a store that held streams already.
        if (strImage == "merge-qr") continue;
        CPreorderTree loaded;
        ASSERT_TRUE(
            loaded.Build(CLoadedPreorder::Of(loader, Records(strData + "/" + strImage + ".sv"))));
        EXPECT_EQ(ShapeText(loaded), strShape) << "after loading";
    }
}

}  // namespace
