// Frozen store images: files in tests/data that today's code wrote or read, which every
// later version of the store must load and save back to the very same bytes.
//
// Each image X has X.sv, the image; X.shape, the directory a load of X.sv leaves (see
// ShapeOf); and, where saving the loaded store writes other bytes than X.sv (a tree
// that loading in file order shaped differently, a record that a later one replaced, a
// store that already held streams), X.resaved.sv with those bytes. An image made by
// calls on a store (a recipe) is made again by the same calls and must save as X.sv:
// since a save writes the directory in pre-order, equal bytes mean an equal shape.
//
// The files are never written by a test run. SORVEL_WRITE_GOLDEN=1 in the environment
// of this program writes them all anew, from the bytes and recipes below, before it
// checks them; tests/data/README.md says what each image covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "sorvel/File.h"
#include "tests/archive/StoreState.h"
#include "tests/support/Platform.h"

#ifndef SORVEL_TEST_DATA_DIR
#error "SORVEL_TEST_DATA_DIR names the folder of the frozen images"
#endif

namespace {

// The directory's shape as text, one node a line in pre-order: indented by depth, the
// name (quoted, bytes outside printable ASCII as \xHH, long names cut), the height of
// the node's subtree and the node's balance. The one place in this file that looks into
// the directory's nodes, so that a new directory needs only this function changed.
std::string ShapeOf(const CSorvel& store) {
    std::vector<std::string> lines;
    auto walk = [&lines](auto& self, const CStreamNode* pNode, int nDepth) -> int {
        if (pNode == nullptr) return 0;
        size_t nLine = lines.size();
        lines.emplace_back();
        int nLeft = self(self, pNode->m_pLeft, nDepth + 1);  // the left subtree's lines first
        int nHeight = 1 + std::max(nLeft, self(self, pNode->m_pRight, nDepth + 1));
        const CString& strKey = pNode->GetKey();
        std::ostringstream os;
        os << std::string(2 * nDepth, ' ') << '"';
        for (uint32_t i = 0; i < strKey.GetLength() && i < 24; ++i) {
            unsigned char ch = static_cast<unsigned char>(strKey.GetString()[i]);
            if (ch >= 0x20 && ch < 0x7F && ch != '"' && ch != '\\') {
                os << ch;
            } else {
                static const char kHex[] = "0123456789abcdef";
                os << "\\x" << kHex[ch >> 4] << kHex[ch & 15];
            }
        }
        if (strKey.GetLength() > 24)
            os << "...\" (" << strKey.GetLength() << " bytes)";
        else
            os << '"';
        os << " height " << nHeight << " balance " << static_cast<int>(pNode->m_nBalance);
        lines[nLine] = os.str();
        return nHeight;
    };
    walk(walk, store.GetDirectory().GetRoot(), 0);
    std::string strShape;
    for (const std::string& strLine : lines) strShape += strLine + '\n';
    return strShape;
}

// ---- Building blocks of the images ----

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
Bytes Le32(int32_t n) {
    return CImageBuilder::Int(n);
}
Bytes Text(const std::string& str) {
    return Bytes(str.begin(), str.end());
}
// A name of n letters, a..z over and over.
std::string Letters(size_t n) {
    std::string str(n, 'a');
    for (size_t i = 0; i < n; ++i) str[i] = static_cast<char>('a' + i % 26);
    return str;
}
// The record of a fresh stream (version 1, 64 zero bytes) under the given length marker.
Bytes FreshRecord(const Bytes& marker, const std::string& strName) {
    return Cat({marker, Text(strName), Le32(1), Le32(64), Bytes(64, 0)});
}
void Write(OVSorvel& store, const Bytes& bytes) {
    store.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

struct CGoldenImage {
    const char* pszName;
    Bytes (*pMakeBytes)();       // the image's bytes as written by hand, or null
    void (*pRecipe)(OVSorvel&);  // the calls that make the image, or null
    void (*pBase)(OVSorvel&);    // what the store holds before loading; null: nothing
    bool bSameBytes;             // saving the loaded store gives the image back
};

// Names the image in a test's failure message.
void PrintTo(const CGoldenImage& g, std::ostream* pOs) {
    *pOs << g.pszName;
}

const CGoldenImage kImages[] = {
    // The byte examples of doc/store-format.md.
    {"empty",
     [] {
         return Bytes{0, 0, 0, 0};
     },
     [](OVSorvel&) {}, nullptr, true},
    {"fresh-ab",
     [] {
         return Cat({Le32(1), {0x02, 0x61, 0x62}, Le32(1), Le32(64), Bytes(64, 0)});
     },
     [](OVSorvel& s) { s.CreateStream("ab"); }, nullptr, true},
    {"written-10",
     [] {
         return Cat({Le32(1), {0x01, 's'}, Le32(1), Le32(64), Pattern(10), Bytes(54, 0)});
     },
     [](OVSorvel& s) {
         s.CreateStream("s");
         Write(s, Pattern(10));
     },
     nullptr, true},
    {"name-0",
     [] {
         return Cat({Le32(1), FreshRecord({0x00}, "")});
     },
     [](OVSorvel& s) { s.CreateStream(""); }, nullptr, true},
    {"name-254",
     [] {
         return Cat({Le32(1), FreshRecord({0xFE}, Letters(254))});
     },
     [](OVSorvel& s) { s.CreateStream(Letters(254).c_str()); }, nullptr, true},
    {"name-255",
     [] {
         return Cat({Le32(1), FreshRecord({0xFF, 0xFF, 0x00}, Letters(255))});
     },
     [](OVSorvel& s) { s.CreateStream(Letters(255).c_str()); }, nullptr, true},
    {"name-65534",
     [] {
         return Cat(
             {Le32(1), FreshRecord({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}, Letters(65534))});
     },
     [](OVSorvel& s) { s.CreateStream(Letters(65534).c_str()); }, nullptr, true},
    {"duplicate-x",
     [] {
         return Cat({Le32(2),
                     {0x01, 'X'},
                     Le32(1),
                     Le32(2),
                     {0x11, 0x12},  //
                     {0x01, 'X'},
                     Le32(2),
                     Le32(3),
                     {0x21, 0x22, 0x23}});
     },
     nullptr, nullptr, false},
    {"merge-qr",
     [] {
         return Cat({Le32(2),
                     {0x01, 'Q'},
                     Le32(2),
                     Le32(3),
                     Text("new"),  //
                     {0x01, 'R'},
                     Le32(1),
                     Le32(4),
                     {1, 2, 3, 4}});
     },
     nullptr,
     [](OVSorvel& s) {
         s.CreateStream("P");
         Write(s, Text("p"));
         s.CreateStream("Q");
         Write(s, Text("old"));
     },
     false},

    // Images by hand of what no sequence of calls can make.
    {"name-nul",
     [] {
         return CImageBuilder()
             .Count(3)
             .Add(std::string("a\0b", 3), 1, Pattern(4))
             .Add(std::string("\0z", 2), 1, Pattern(2))
             .Add("m", 1, Pattern(1))
             .Data();
     },
     nullptr, nullptr, true},
    {"name-nul-same-text",  // the names compare as texts, which end at the 0 byte
     [] {
         return CImageBuilder()
             .Count(2)
             .Add(std::string("a\0b", 3), 1, Pattern(4))
             .Add("a", 2, Pattern(3))
             .Data();
     },
     nullptr, nullptr, false},
    {"size-zero",
     [] { return CImageBuilder().Count(2).Add("e", 1, Bytes{}).Add("f", 1, Bytes{0x7F}).Data(); },
     nullptr, nullptr, true},
    {"versions",
     [] {
         return CImageBuilder()
             .Count(5)
             .Add("v0", 0, Pattern(1))
             .Add("v-1", -1, Pattern(2))
             .Add("vmin", INT32_MIN, Pattern(3))
             .Add("vmax", INT32_MAX, Pattern(4))
             .Add("v2", 2, Pattern(5))
             .Data();
     },
     nullptr, nullptr, false},

    // Images that today's calls make.
    {"many-streams", nullptr,
     [](OVSorvel& s) {
         // Every name once, in a fixed scrambled order (7919 is prime to 3000).
         for (uint32_t i = 0; i < 3000; ++i) {
             uint32_t k = (i * 7919 + 13) % 3000;
             std::string strName = "s" + std::to_string(10000 + k).substr(1);
             s.CreateStream(strName.c_str());
             s.WriteDWordA(k);
         }
     },
     nullptr, false},
    {"many-removed", nullptr,
     [](OVSorvel& s) {
         // 3000 streams, then a third of them removed in another scrambled order: the
         // removal's rebalancing at every depth.
         for (uint32_t i = 0; i < 3000; ++i) {
             uint32_t k = (i * 7919 + 13) % 3000;
             s.CreateStream(("s" + std::to_string(10000 + k).substr(1)).c_str());
             s.WriteDWordA(k);
         }
         for (uint32_t i = 0; i < 1000; ++i) {
             uint32_t k = (i * 3 * 1013 + 1) % 3000;
             s.RemoveStream(("s" + std::to_string(10000 + k).substr(1)).c_str());
         }
     },
     nullptr, false},
    {"name-forms", nullptr,
     [](OVSorvel& s) {
         // Each length form at both its ends, and one longer, in mixed order.
         for (size_t n : {255u, 0u, 65534u, 1u, 70000u, 254u, 65533u}) {
             s.CreateStream(Letters(n).c_str());
             s.WriteDWordA(static_cast<uint32_t>(n));
         }
     },
     nullptr, true},
    {"buffers", nullptr,
     [](OVSorvel& s) {
         s.CreateStream("exact-64");
         Write(s, Pattern(64, 3));
         s.CreateStream("grown-65");
         Write(s, Pattern(65, 5));
         s.CreateStream("grown-128");
         Write(s, Pattern(128, 7));
         s.CreateStream("grown-big");  // many doublings, value by value
         for (uint64_t i = 0; i < 12500; ++i) s.WriteQWord(i * 0x0101010101010101u);
         s.CreateStream("fresh");
     },
     nullptr, false},
    {"replaced", nullptr,
     [](OVSorvel& s) {
         for (const char* psz : {"a", "b", "c", "d", "e", "f", "g"}) {
             s.CreateStream(psz);
             s.WriteString(psz);
         }
         s.SelectStream("c");
         s.SetStreamVersion(INT32_MAX);
         s.RemoveStream("d");  // two children: its successor takes its place
         s.CreateStream("d");
         s.WriteDWordB(-4);
         s.SetStreamVersion(5);
         s.RemoveStream("a");
     },
     nullptr, true},
};

const CGoldenImage& ImageNamed(const char* pszName) {
    for (const CGoldenImage& g : kImages)
        if (std::strcmp(g.pszName, pszName) == 0) return g;
    std::abort();
}

std::string PathOf(const std::string& strFile) {
    return std::string(SORVEL_TEST_DATA_DIR) + "/" + strFile;
}
bool ReadData(const std::string& strFile, std::string& strData) {
    std::ifstream in(PathOf(strFile), std::ios::binary);
    if (!in) return false;
    strData.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}
bool ReadData(const std::string& strFile, Bytes& data) {
    std::string str;
    if (!ReadData(strFile, str)) return false;
    data.assign(str.begin(), str.end());
    return true;
}
void WriteData(const std::string& strFile, const std::string& strData) {
    std::ofstream out(PathOf(strFile), std::ios::binary | std::ios::trunc);
    out << strData;
    ASSERT_TRUE(out.flush()) << "cannot write " << PathOf(strFile);
}

// Equal bytes, or where they first differ (the images are too long to print).
::testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected) {
    size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
    if (i == actual.size() && i == expected.size()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                         << " were recorded; the first difference is at byte " << i;
}

Bytes SavedByRecipe(const CGoldenImage& g) {
    CSorvel store;
    g.pRecipe(store);
    return Saved(store);
}

// SORVEL_WRITE_GOLDEN=1: the image's files are written from its bytes or its recipe.
void WriteGolden(const CGoldenImage& g) {
    const std::string strName = g.pszName;
    Bytes image = g.pMakeBytes ? g.pMakeBytes() : SavedByRecipe(g);
    if (g.pMakeBytes && g.pRecipe) {
        ASSERT_TRUE(SameBytes(SavedByRecipe(g), image)) << "the recipe does not make the bytes";
    }
    WriteData(strName + ".sv", std::string(image.begin(), image.end()));
    CSorvel store;
    if (g.pBase) g.pBase(store);
    ASSERT_EQ(LoadInto(store, image), 1);
    Bytes resaved = Saved(store);
    EXPECT_EQ(resaved == image, g.bSameBytes) << "bSameBytes of " << strName << " is wrong";
    std::remove(PathOf(strName + ".resaved.sv").c_str());
    if (resaved != image)
        WriteData(strName + ".resaved.sv", std::string(resaved.begin(), resaved.end()));
    WriteData(strName + ".shape", ShapeOf(store));
}

bool Writing() {
    const char* psz = std::getenv("SORVEL_WRITE_GOLDEN");
    return psz != nullptr && std::string(psz) == "1";
}

std::string NameOfImage(const ::testing::TestParamInfo<CGoldenImage>& info) {
    std::string str = info.param.pszName;
    for (char& ch : str)
        if (ch == '-') ch = '_';
    return str;
}

class GoldenImageTest : public ::testing::TestWithParam<CGoldenImage> {};

TEST_P(GoldenImageTest, LoadsAndSavesBackAsRecorded) {
    const CGoldenImage& g = GetParam();
    const std::string strName = g.pszName;
    if (Writing()) {
        ASSERT_NO_FATAL_FAILURE(WriteGolden(g));
    }

    Bytes image;
    ASSERT_TRUE(ReadData(strName + ".sv", image)) << "missing " << PathOf(strName + ".sv");
    if (g.pMakeBytes) {
        ASSERT_TRUE(SameBytes(image, g.pMakeBytes())) << "the file was changed";
    }

    CSorvel store;
    if (g.pBase) g.pBase(store);
    ASSERT_EQ(LoadInto(store, image), 1);
    std::string strShape;
    ASSERT_TRUE(ReadData(strName + ".shape", strShape));
    EXPECT_EQ(ShapeOf(store), strShape);

    Bytes expected = image;
    if (!g.bSameBytes) {
        ASSERT_TRUE(ReadData(strName + ".resaved.sv", expected)) << "missing the resaved image";
    }
    EXPECT_TRUE(SameBytes(Saved(store), expected));
}

INSTANTIATE_TEST_SUITE_P(Images, GoldenImageTest, ::testing::ValuesIn(kImages), NameOfImage);

// The same through disk files: each image loaded from its own file and saved into a new
// one, whose bytes are then read back through the system alone. A file opened as text
// would turn a written 0A into 0D 0A and end reading at a 1A, which several images hold.
class GoldenDiskFileTest : public ::testing::TestWithParam<CGoldenImage> {
protected:
    void SetUp() override { m_strDir = CTestPlatform::MakeTempFolder("sorvel_golden_"); }
    void TearDown() override { CTestPlatform::RemoveTree(m_strDir); }
    std::string m_strDir;
};

TEST_P(GoldenDiskFileTest, LoadsFromAndSavesToDiskFilesExactly) {
    const CGoldenImage& g = GetParam();
    const std::string strName = g.pszName;
    CSorvel store;
    if (g.pBase) g.pBase(store);
    {
        const std::string strImage = PathOf(strName + ".sv");
        CFile file(strImage.c_str(), CFile::modeRead);
        CArchive ar(&file, CArchive::load);
        ASSERT_EQ(static_cast<OVSorvel&>(store).Serialize(ar), 1);
    }
    std::string strShape;
    ASSERT_TRUE(ReadData(strName + ".shape", strShape));
    EXPECT_EQ(ShapeOf(store), strShape);

    const std::string strSaved = m_strDir + "/" + strName + ".sv";
    {
        CFile file(strSaved.c_str(), CFile::modeWrite | CFile::modeCreate);
        CArchive ar(&file, CArchive::store);
        ASSERT_EQ(static_cast<OVSorvel&>(store).Serialize(ar), 1);
        ar.Close();
        file.Close();
    }
    Bytes expected;
    ASSERT_TRUE(ReadData(strName + (g.bSameBytes ? ".sv" : ".resaved.sv"), expected));
    std::ifstream in(strSaved, std::ios::binary);
    Bytes saved{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(SameBytes(saved, expected));
}

INSTANTIATE_TEST_SUITE_P(Images, GoldenDiskFileTest, ::testing::ValuesIn(kImages), NameOfImage);

std::vector<CGoldenImage> RecipeImages() {
    std::vector<CGoldenImage> images;
    for (const CGoldenImage& g : kImages)
        if (g.pRecipe) images.push_back(g);
    return images;
}

using GoldenRecipeTest = GoldenImageTest;

TEST_P(GoldenRecipeTest, TheSameCallsSaveTheRecordedImage) {
    Bytes image;
    ASSERT_TRUE(ReadData(std::string(GetParam().pszName) + ".sv", image));
    EXPECT_TRUE(SameBytes(SavedByRecipe(GetParam()), image));
}

INSTANTIATE_TEST_SUITE_P(Images, GoldenRecipeTest, ::testing::ValuesIn(RecipeImages()),
                         NameOfImage);

// What the merge and the duplicate records leave, stream by stream, as loading is
// described: a record replaces the stream of its name, a stream that no record names
// stays as it was, cursor included.
TEST(GoldenImageMergeTest, RecordsReplaceTheirNamesAndLeaveTheRestAlone) {
    CSorvel merged;
    ImageNamed("merge-qr").pBase(merged);
    const StoreState before = StateOf(merged);
    ASSERT_EQ(LoadInto(merged, ImageNamed("merge-qr").pMakeBytes()), 1);
    EXPECT_EQ(StateOf(merged), Applied(before, {{"Q", 2, Text("new")}, {"R", 1, {1, 2, 3, 4}}}, 2));

    CSorvel duplicate;
    ASSERT_EQ(LoadInto(duplicate, ImageNamed("duplicate-x").pMakeBytes()), 1);
    EXPECT_EQ(StateOf(duplicate), (StoreState{{"X", {2, {0x21, 0x22, 0x23}, 0}}}));
}

}  // namespace
