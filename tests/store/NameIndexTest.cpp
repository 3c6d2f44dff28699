#include "stream/NameIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sorvel/Archive.h"
#include "sorvel/MemFile.h"
#include "store/Sorvel.h"
#include "stream/StreamDirectory.h"
#include "tests/support/ImageBuilder.h"

namespace {

// The index of a directory holds exactly its tree: as many names, each key found as its
// own node, and no text of the universe found unless the model has it.
void ExpectIndexExact(const CStreamDirectory& directory, const std::set<std::string>& model,
                      const std::vector<std::string>& universe, const char* pszStore) {
    const CNameIndex& index = directory.GetIndex();
    ASSERT_EQ(index.GetCount(), static_cast<size_t>(directory.GetCount())) << pszStore;
    ASSERT_EQ(index.GetCount(), model.size()) << pszStore;
    directory.WalkPreOrder([&](const CStreamNode& node) {
        const char* pszKey = node.GetKey().GetString();
        size_t nKey = std::strlen(pszKey);
        EXPECT_EQ(index.Find(pszKey, nKey, CNameIndex::Hash(pszKey, nKey)), &node)
            << pszStore << ": " << pszKey;
        EXPECT_EQ(model.count(pszKey), 1u) << pszStore << ": " << pszKey;
    });
    for (const std::string& name : universe) {
        const CNamedStream* pStream = directory.Find(name.c_str());
        bool bExpected = model.count(name.c_str()) != 0;
        EXPECT_EQ(pStream != nullptr, bExpected) << pszStore << ": " << name.c_str();
        if (pStream != nullptr) {
            EXPECT_STREQ(pStream->GetName().GetString(), name.c_str());
        }
    }
}

// Names of every length the hash reads differently (0, 1-3, 4-7, 8-16, longer than one
// and two blocks of 16), some with a 0 byte inside: such a name is its text up to the
// 0, as the model keeps it.
std::vector<std::string> MakeUniverse(std::mt19937& rng) {
    std::vector<std::string> universe;
    std::uniform_int_distribution<int> pickLength(0, 40);
    std::uniform_int_distribution<int> pickChar('a', 'd');
    for (int i = 0; i < 240; ++i) {
        std::string name(static_cast<size_t>(pickLength(rng)), 'a');
        for (char& ch : name) ch = static_cast<char>(pickChar(rng));
        if (i % 16 == 0 && name.size() > 2) name[name.size() / 2] = '\0';
        universe.push_back(name);
    }
    return universe;
}

// A long random run of creations, removals, clears, loads and transfers on two stores,
// against a set of names per store: after every step each store's index is exact.
TEST(NameIndexModelTest, RandomInsertionsRemovalsLoadsAndTransfersMatchASetOfNames) {
    std::mt19937 rng(20261225);
    std::vector<std::string> universe = MakeUniverse(rng);
    std::uniform_int_distribution<size_t> pickName(0, universe.size() - 1);
    std::uniform_int_distribution<int> pickStep(0, 99);
    CSorvel stores[2];
    std::set<std::string> models[2];
    for (int step = 0; step < 4000; ++step) {
        int s = static_cast<int>(rng() % 2);
        OVSorvel& store = stores[s];
        OVSorvel& other = stores[1 - s];
        std::set<std::string>& model = models[s];
        const std::string& name = universe[pickName(rng)];
        std::string text = name.c_str();
        int nStep = pickStep(rng);
        if (nStep < 50) {
            // A name that holds a 0 byte cannot reach CreateStream whole: its text does.
            ASSERT_EQ(store.CreateStream(name.c_str()), 0);
            model.insert(text);
        } else if (nStep < 80) {
            EXPECT_EQ(store.RemoveStream(name.c_str()), model.count(text) != 0 ? 0 : -1);
            model.erase(text);
        } else if (nStep < 81) {
            store.RemoveAllStreams();
            model.clear();
        } else if (nStep < 91) {
            // A loaded image of up to twenty names, whole names with their 0 bytes, some
            // new and some replacing streams of the same text, loaded ones among them;
            // now and then the count claims one record more than there is, and the load
            // raises after the records before.
            CImageBuilder image;
            int nRecords = static_cast<int>(rng() % 21);
            bool bCut = rng() % 4 == 0;
            image.Count(nRecords + (bCut ? 1 : 0));
            for (int i = 0; i < nRecords; ++i) {
                const std::string& loaded = universe[pickName(rng)];
                image.Add(loaded, 1, std::string("xy"));
                model.insert(loaded.c_str());
            }
            Bytes bytes = image.Data();
            CMemFile file(bytes.data(), bytes.size());
            CArchive ar(&file, CArchive::load);
            if (bCut) {
                EXPECT_THROW(store.Serialize(ar), CArchiveException);
            } else {
                ASSERT_EQ(store.Serialize(ar), 1);
            }
        } else if (nStep < 95) {
            store.CopyTo(&other);
            models[1 - s].insert(model.begin(), model.end());
        } else if (nStep < 98) {
            store.MergeFrom(&other);
            model.insert(models[1 - s].begin(), models[1 - s].end());
        } else {
            store.Assign(&other);
            model = models[1 - s];
        }
        ExpectIndexExact(stores[0].GetDirectory(), models[0], universe, "store 0");
        ExpectIndexExact(stores[1].GetDirectory(), models[1], universe, "store 1");
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "after step " << step;
            break;
        }
    }
}

// The table alone, nearly full at its smallest size, so that probe runs wrap round its
// end and removals shift runs back across it: in every order of adding and removing,
// each indexed node is found and each removed one is not.
TEST(NameIndexTest, RemovalsKeepEveryRunWholeInANearlyFullTable) {
    std::mt19937 rng(7);
    std::vector<std::unique_ptr<CStreamNode>> nodes;
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back("k" + std::to_string(i));
        nodes.push_back(std::make_unique<CStreamNode>(1));
        nodes.back()->m_stream.SetName(CString(names.back().c_str()));
    }
    CNameIndex index;
    ASSERT_TRUE(index.Reserve(14));
    ASSERT_EQ(index.GetCapacity(), 16u);
    std::vector<bool> in(nodes.size(), false);
    size_t nIn = 0;
    for (int step = 0; step < 20000; ++step) {
        size_t i = rng() % nodes.size();
        const char* psz = names[i].c_str();
        uint64_t nHash = CNameIndex::Hash(psz, names[i].size());
        if (!in[i] && nIn < 14) {
            index.Add(nodes[i].get(), nHash);
            in[i] = true;
            ++nIn;
        } else if (in[i]) {
            index.Remove(nodes[i].get(), nHash);
            in[i] = false;
            --nIn;
        }
        ASSERT_EQ(index.GetCapacity(), 16u);
        ASSERT_EQ(index.GetCount(), nIn);
        for (size_t j = 0; j < nodes.size(); ++j) {
            const char* pszJ = names[j].c_str();
            size_t nJ = names[j].size();
            ASSERT_EQ(index.Find(pszJ, nJ, CNameIndex::Hash(pszJ, nJ)),
                      in[j] ? nodes[j].get() : nullptr)
                << names[j] << " after step " << step;
        }
    }
    index.Clear();
    EXPECT_EQ(index.GetCapacity(), 0u);
}

// Emptying forgets every node; a small table stays for the names that come next, a
// large one is given back.
TEST(NameIndexTest, EmptyingKeepsOnlyASmallTable) {
    struct Case {
        size_t nNames;
        bool bKept;
    };
    for (const Case& c : {Case{100, true}, Case{5000, false}}) {
        SCOPED_TRACE(c.nNames);
        std::vector<std::unique_ptr<CStreamNode>> nodes;
        CNameIndex index;
        ASSERT_TRUE(index.Reserve(c.nNames));
        size_t nCapacity = index.GetCapacity();
        for (size_t i = 0; i < c.nNames; ++i) {
            nodes.push_back(std::make_unique<CStreamNode>(1));
            nodes.back()->m_stream.SetName(CString(("e" + std::to_string(i)).c_str()));
            const CString& strName = nodes.back()->GetKey();
            index.Add(nodes.back().get(),
                      CNameIndex::Hash(strName.GetString(), strName.GetLength()));
        }
        index.Empty();
        EXPECT_EQ(index.GetCount(), 0u);
        EXPECT_EQ(index.GetCapacity(), c.bKept ? nCapacity : 0u);
        for (const auto& pNode : nodes) {
            const CString& strName = pNode->GetKey();
            uint64_t nHash = CNameIndex::Hash(strName.GetString(), strName.GetLength());
            ASSERT_EQ(index.Find(strName.GetString(), strName.GetLength(), nHash), nullptr);
        }
        // The kept table takes names again as it is.
        ASSERT_TRUE(index.Reserve(1));
        const CString& strFirst = nodes[0]->GetKey();
        uint64_t nHash = CNameIndex::Hash(strFirst.GetString(), strFirst.GetLength());
        index.Add(nodes[0].get(), nHash);
        EXPECT_EQ(index.Find(strFirst.GetString(), strFirst.GetLength(), nHash), nodes[0].get());
        if (c.bKept) {
            EXPECT_EQ(index.GetCapacity(), nCapacity) << "no growth into the kept table";
        }
    }
}

// A name is its text up to the first 0 byte: a loaded key with one inside is found by
// that text alone, and a loaded entry of the same text replaces it in place of a second.
TEST(NameIndexTest, AKeyIsFoundByItsTextUpToTheFirstZeroByte) {
    CStreamDirectory directory;
    CStreamDirectory::CEntryPtr pEntry = directory.MakeEntry(3);
    ASSERT_TRUE(pEntry);
    pEntry->m_stream.SetName(CString("ab\0cd", 5));
    CNamedStream* pLoaded = &pEntry->m_stream;
    EXPECT_FALSE(directory.Insert(pEntry));
    struct Case {
        const char* pszProbe;
        bool bFound;
    };
    for (const Case& c : {Case{"ab", true}, Case{"a", false}, Case{"abc", false},
                          Case{"ab\0zz", true}, Case{"", false}, Case{"abcd", false}}) {
        EXPECT_EQ(directory.Find(c.pszProbe), c.bFound ? pLoaded : nullptr) << c.pszProbe;
    }
    CStreamDirectory::CEntryPtr pSame = directory.MakeEntry(4);
    ASSERT_TRUE(pSame);
    pSame->m_stream.SetName(CString("ab\0x", 4));
    CNamedStream* pSecond = &pSame->m_stream;
    EXPECT_TRUE(directory.Insert(pSame));
    EXPECT_EQ(directory.GetCount(), 1);
    EXPECT_EQ(directory.GetIndex().GetCount(), 1u);
    EXPECT_EQ(directory.Find("ab"), pSecond);
    EXPECT_TRUE(directory.Remove("ab"));
    EXPECT_EQ(directory.Find("ab"), nullptr);
    EXPECT_EQ(directory.GetIndex().GetCount(), 0u);
}

}  // namespace
