#include "store/StoreTransfer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "store/Sorvel.h"
#include "tests/store/DirectoryFixture.h"
#include "tests/store/RecordingStore.h"
#include "tests/store/TransferFixture.h"

namespace {

// The two ways of moving streams from a sender into a receiver.
enum class Direction { kCopyTo, kMergeFrom };

const char* NameOf(Direction d) {
    return d == Direction::kCopyTo ? "CopyTo" : "MergeFrom";
}

// sender.CopyTo(receiver) or receiver.MergeFrom(sender), through the interface; the
// slot must return the store it was called on.
void Transfer(Direction d, CSorvel& sender, CSorvel& receiver) {
    OVSorvel& senderSlots = sender;
    OVSorvel& receiverSlots = receiver;
    if (d == Direction::kCopyTo) {
        EXPECT_EQ(senderSlots.CopyTo(&receiverSlots), &senderSlots);
    } else {
        EXPECT_EQ(receiverSlots.MergeFrom(&senderSlots), &receiverSlots);
    }
}

const Direction kDirections[] = {Direction::kCopyTo, Direction::kMergeFrom};

StreamImage FreshStream(const std::string& strName) {
    return {strName, 1, 64, 0, std::vector<uint8_t>(64, 0)};
}

// The version rule, for one name "s". The receiver also holds "other", current with its
// cursor at 5, which no transfer of "s" may touch.
struct VersionCase {
    const char* pszLabel;
    bool bReceiverHas;  // whether the receiver holds "s" before the transfer
    int32_t nReceiver;  // its version then
    int32_t nSender;
    bool bCarried;
};

const VersionCase kVersionCases[] = {
    {"receiver lacks the name", false, 0, 1, true},
    {"receiver lacks the name, sender raised", false, 0, 5, true},
    {"receiver lower", true, 2, 5, true},
    {"equal versions", true, 2, 2, true},
    {"receiver higher", true, 3, 2, false},
    {"receiver loaded at -1 under sender 1: signed comparison", true, -1, 1, true},
    {"both loaded at 0", true, 0, 0, true},
    {"sender loaded below the receiver's loaded 0", true, 0, -1, false},
    {"sender loaded at 0, receiver lacks the name", false, 0, 0, false},
    {"sender loaded at INT32_MIN, receiver lacks the name", false, 0, INT32_MIN, false},
};

TEST(StoreTransferTest, TheVersionRuleDecidesWhatIsCarriedOver) {
    for (Direction d : kDirections) {
        for (const VersionCase& c : kVersionCases) {
            SCOPED_TRACE(std::string(NameOf(d)) + ": " + c.pszLabel);
            CSorvel sender, receiver;
            PutStream(sender, "s", c.nSender, Pattern(100, 10));  // 128 bytes; 100 if loaded
            if (c.bReceiverHas) PutStream(receiver, "s", c.nReceiver, Pattern(20, 200));
            PutStream(receiver, "other", 4, Pattern(5, 50));
            ClearModified(sender);
            ClearModified(receiver);
            const StoreImage senderBefore = StoreImage::Of(sender);
            const StoreImage receiverBefore = StoreImage::Of(receiver);

            Transfer(d, sender, receiver);

            StoreImage senderExpected = senderBefore.Rewound();
            senderExpected.strCurrent = "s";
            EXPECT_EQ(StoreImage::Of(sender), senderExpected);

            StreamImage expected = c.bCarried       ? *senderBefore.Find("s")
                                   : c.bReceiverHas ? *receiverBefore.Find("s")
                                                    : FreshStream("s");
            expected.nPosition = 0;
            const StoreImage after = StoreImage::Of(receiver);
            ASSERT_EQ(after.streams.size(), 2u);
            ASSERT_NE(after.Find("s"), nullptr);
            EXPECT_EQ(*after.Find("s"), expected);
            EXPECT_EQ(*after.Find("other"), *receiverBefore.Find("other"));
            EXPECT_EQ(after.strCurrent, "s");
            bool bMarked = d == Direction::kMergeFrom || !c.bReceiverHas || c.bCarried;
            EXPECT_EQ(after.bModified, bMarked ? 1 : 0);
        }
    }
}

// Sender buffers of several capacities, each with its cursor short of the end, carried
// over a receiver stream of 264 bytes.
struct BufferCase {
    const char* pszLabel;
    uint32_t nWritten;
    uint32_t nCapacity;
};

const BufferCase kBufferCases[] = {
    {"a fresh buffer with 10 bytes written", 10, 64},
    {"grown to 128, 127 bytes written", 127, 128},
    {"grown to 264 by one 200-byte write", 200, 264},
    {"emptied to 0 bytes", 0, 0},
};

TEST(StoreTransferTest, CarryingOverCopiesTheWholeBuffer) {
    for (Direction d : kDirections) {
        for (const BufferCase& c : kBufferCases) {
            SCOPED_TRACE(std::string(NameOf(d)) + ": " + c.pszLabel);
            CSorvel sender, receiver;
            PutStream(sender, "s", 2, Pattern(c.nWritten, 30));
            if (c.nCapacity == 0) sender.SetStreamBuffer("", 0);
            PutStream(receiver, "s", 1, Pattern(200, 90));
            ASSERT_EQ(sender.GetCurrentStream()->GetCapacity(), c.nCapacity);
            const StreamImage sent = *StoreImage::Of(sender).Find("s");

            Transfer(d, sender, receiver);

            StreamImage expected = sent;
            expected.nPosition = 0;
            EXPECT_EQ(*StoreImage::Of(receiver).Find("s"), expected);
            // The receiver holds a copy: a later write into the sender stays there.
            ASSERT_NE(receiver.GetCurrentStream()->GetData(), sender.GetCurrentStream()->GetData());
            static_cast<OVSorvel&>(sender).WriteByte(0xEE);
            EXPECT_EQ(*StoreImage::Of(receiver).Find("s"), expected);
        }
    }
}

// Names inserted so that the last stream in directory order ("3") is neither the last
// made ("0") nor the greatest ("4"): the directory is 2(1(0),4(3)).
const char* const kOrderedNames[] = {"2", "1", "4", "3", "0"};

TEST(StoreTransferTest, CursorsAndCurrentStreamsFollowTheSendersDirectoryOrder) {
    for (Direction d : kDirections) {
        SCOPED_TRACE(NameOf(d));
        CSorvel sender, receiver;
        OVSorvel& senderSlots = sender;
        OVSorvel& receiverSlots = receiver;
        for (const char* pszName : kOrderedNames) {
            senderSlots.CreateStream(pszName);
            senderSlots.WriteDWordA(100 * static_cast<uint32_t>(pszName[0] - '0'));
            senderSlots.WriteText("tail");
        }
        PutStream(receiver, "3", 9, Pattern(8, 1));  // higher: not carried over
        PutStream(receiver, "9", 1, Pattern(6, 2));  // not the sender's: untouched
        ASSERT_EQ(CDirectoryFixture::Shape(sender.GetDirectory().GetRoot()),
                  "2[0](1[-1](0[0],-),4[-1](3[0],-))");

        Transfer(d, sender, receiver);

        const StoreImage senderAfter = StoreImage::Of(sender);
        for (const StreamImage& s : senderAfter.streams) EXPECT_EQ(s.nPosition, 0u) << s.strName;
        EXPECT_EQ(senderAfter.strCurrent, "3");
        const StoreImage receiverAfter = StoreImage::Of(receiver);
        for (const char* pszName : kOrderedNames) {
            ASSERT_NE(receiverAfter.Find(pszName), nullptr) << pszName;
            EXPECT_EQ(receiverAfter.Find(pszName)->nPosition, 0u) << pszName;
        }
        EXPECT_EQ(receiverAfter.Find("3")->nVersion, 9);
        EXPECT_EQ(receiverAfter.Find("9")->nPosition, 6u);
        EXPECT_EQ(receiverAfter.strCurrent, "3");

        // Reads on either store start at byte 0 of the current stream.
        uint32_t nSender = 0, nReceiver = 0;
        senderSlots.ReadDWordA(&nSender);
        receiverSlots.ReadDWordA(&nReceiver);
        EXPECT_EQ(nSender, 300u);
        EXPECT_EQ(nReceiver, sorvel::LoadLittleEndian<uint32_t>(Pattern(4, 1).data()))
            << "the receiver's own \"3\"";
    }
}

// A populated receiver (current stream "b" at cursor 3, flag clear) and an empty sender.
TEST(StoreTransferTest, TransfersFromAnEmptyStore) {
    struct Case {
        const char* pszLabel;
        void (*pfnRun)(OVSorvel& receiver, OVSorvel& sender);
        bool bEmptied;    // the receiver ends without streams
        int32_t bMarked;  // the receiver's flag afterwards
    };
    const Case cases[] = {
        {"CopyTo", [](OVSorvel& r, OVSorvel& s) { EXPECT_EQ(s.CopyTo(&r), &s); }, false, 0},
        {"MergeFrom", [](OVSorvel& r, OVSorvel& s) { EXPECT_EQ(r.MergeFrom(&s), &r); }, false, 1},
        {"Assign", [](OVSorvel& r, OVSorvel& s) { EXPECT_EQ(r.Assign(&s), &r); }, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLabel);
        CSorvel sender, receiver;
        PutStream(receiver, "a", 2, Pattern(70, 1));
        PutStream(receiver, "b", 1, Pattern(3, 2));
        ClearModified(receiver);
        const StoreImage senderBefore = StoreImage::Of(sender);
        const StoreImage before = StoreImage::Of(receiver);

        c.pfnRun(receiver, sender);

        StoreImage expected = c.bEmptied ? senderBefore : before;
        expected.bModified = c.bMarked;
        EXPECT_EQ(StoreImage::Of(receiver), expected);
        EXPECT_EQ(StoreImage::Of(sender), senderBefore);
    }
}

TEST(StoreTransferTest, AssignReplacesTheReceiversStreamsWithTheSources) {
    CSorvel source, receiver;
    PutStream(receiver, "x", 1, Pattern(10, 1));
    PutStream(receiver, "s", 9, Pattern(150, 2));  // removed first, so its 9 does not count
    PutStream(source, "s", 2, Pattern(40, 3));
    PutStream(source, "t", 1, Pattern(100, 4));
    PutStream(source, "u", 0, Pattern(12, 5));  // loaded at 0: the new "u" stays fresh
    ClearModified(source);
    const StoreImage sourceBefore = StoreImage::Of(source);

    EXPECT_EQ(static_cast<OVSorvel&>(receiver).Assign(&source), &receiver);

    std::map<std::string, StreamImage> expected;
    for (const char* pszName : {"s", "t"}) {
        StreamImage s = *sourceBefore.Find(pszName);
        s.nPosition = 0;
        expected[pszName] = s;
    }
    expected["u"] = FreshStream("u");
    const StoreImage after = StoreImage::Of(receiver);
    std::map<std::string, StreamImage> got;
    for (const StreamImage& s : after.streams) got[s.strName] = s;
    EXPECT_EQ(got, expected);
    EXPECT_EQ(after.bModified, 1);
    EXPECT_EQ(after.strCurrent, sourceBefore.streams.back().strName);
    CDirectoryFixture::CheckInvariants(receiver.GetDirectory().GetRoot());

    StoreImage sourceExpected = sourceBefore.Rewound();
    sourceExpected.strCurrent = sourceBefore.streams.back().strName;
    EXPECT_EQ(StoreImage::Of(source), sourceExpected);
}

TEST(StoreTransferTest, TransfersOfAStoreWithItself) {
    struct Case {
        const char* pszLabel;
        OVSorvel* (*pfnRun)(OVSorvel& store);
        bool bPopulated;
        bool bChanges;    // false: the store must stay exactly as it was
        int32_t bMarked;  // the flag afterwards when it changes
    };
    const Case cases[] = {
        {"CopyTo", [](OVSorvel& s) { return s.CopyTo(&s); }, true, true, 1},
        {"MergeFrom", [](OVSorvel& s) { return s.MergeFrom(&s); }, true, true, 1},
        {"Assign", [](OVSorvel& s) { return s.Assign(&s); }, true, false, 0},
        {"CopyTo, empty store", [](OVSorvel& s) { return s.CopyTo(&s); }, false, false, 0},
        {"MergeFrom, empty store", [](OVSorvel& s) { return s.MergeFrom(&s); }, false, true, 1},
        {"Assign, empty store", [](OVSorvel& s) { return s.Assign(&s); }, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLabel);
        CSorvel store;
        std::map<std::string, const uint8_t*> buffers;
        if (c.bPopulated) {
            // Versions 0 (as loaded) to 4; buffers of 40 (as loaded) to 264 bytes.
            for (int32_t i = 0; i < 5; ++i) {
                const char* pszName = kOrderedNames[i];
                PutStream(store, pszName, i, Pattern(40 * static_cast<uint32_t>(i + 1), 7));
                buffers[pszName] = store.GetCurrentStream()->GetData();
            }
            static_cast<OVSorvel&>(store).SelectStream("4");
            static_cast<OVSorvel&>(store).WriteByte(1);
        }
        ClearModified(store);
        const StoreImage before = StoreImage::Of(store);

        EXPECT_EQ(c.pfnRun(store), static_cast<OVSorvel*>(&store));

        StoreImage expected = before;
        if (c.bChanges) {
            expected = before.Rewound();
            expected.bModified = c.bMarked;
            if (c.bPopulated) expected.strCurrent = "3";
        }
        EXPECT_EQ(StoreImage::Of(store), expected);
        // No stream got a new buffer: there was nothing to copy.
        for (const auto& buffer : buffers) {
            ASSERT_EQ(static_cast<OVSorvel&>(store).SelectStream(buffer.first.c_str()), 1);
            EXPECT_EQ(store.GetCurrentStream()->GetData(), buffer.second) << buffer.first;
        }
    }
}

// A null store and a host's own implementation of the interface take no part: neither
// store changes, nothing is called on the other object, and the slot returns the store.
TEST(StoreTransferTest, OnlyStoresOfThisModuleTakePart) {
    struct Op {
        const char* pszLabel;
        OVSorvel* (*pfnRun)(OVSorvel& store, OVSorvel* pOther);
    };
    const Op ops[] = {
        {"CopyTo", [](OVSorvel& s, OVSorvel* p) { return s.CopyTo(p); }},
        {"MergeFrom", [](OVSorvel& s, OVSorvel* p) { return s.MergeFrom(p); }},
        {"Assign", [](OVSorvel& s, OVSorvel* p) { return s.Assign(p); }},
    };
    for (const Op& op : ops) {
        for (bool bPopulated : {false, true}) {
            for (bool bForeign : {false, true}) {
                SCOPED_TRACE(std::string(op.pszLabel) + (bPopulated ? ", populated" : ", empty") +
                             (bForeign ? ", foreign store" : ", null"));
                CSorvel store;
                if (bPopulated) {
                    PutStream(store, "a", 3, Pattern(80, 1));
                    PutStream(store, "b", 1, Pattern(5, 2));
                }
                ClearModified(store);
                const StoreImage before = StoreImage::Of(store);
                CRecordingStore foreign;

                OVSorvel* pResult = op.pfnRun(store, bForeign ? &foreign : nullptr);

                EXPECT_EQ(pResult, static_cast<OVSorvel*>(&store));
                EXPECT_EQ(StoreImage::Of(store), before);
                EXPECT_EQ(foreign.GetCalls(), std::vector<std::string>{});
            }
        }
    }
}

// Random stores from a fixed seed. Names come from a small alphabet so that the two
// stores share many of them; versions include those below 1 that loading gives; buffers
// are grown to various sizes and streams are removed again to vary the directory's shape.
class CRandomStores {
public:
    explicit CRandomStores(uint32_t nSeed) : m_rng(nSeed) {}

    void Fill(CSorvel& store) {
        OVSorvel& slots = store;
        int nSteps = Uniform(0, 14);
        for (int i = 0; i < nSteps; ++i) {
            std::string strName = Name();
            switch (Uniform(0, 5)) {
                case 0:
                    slots.RemoveStream(strName.c_str());
                    break;
                case 1:
                    // As a loaded record: any version, the buffer exactly the bytes.
                    LoadStream(store, strName, Uniform(-2, 2), Bytes());
                    break;
                case 2:
                    if (slots.SelectStream(strName.c_str()) == 1)
                        slots.SetStreamVersion(Uniform(1, 5));
                    break;
                default: {
                    std::vector<uint8_t> bytes = Bytes();
                    slots.CreateStream(strName.c_str());
                    slots.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
                    slots.SetStreamVersion(Uniform(1, 4));
                    break;
                }
            }
        }
    }

private:
    int Uniform(int nLow, int nHigh) {
        return std::uniform_int_distribution<int>(nLow, nHigh)(m_rng);
    }
    std::string Name() {
        static const char kAlphabet[] = "abc";
        std::string strName(1, kAlphabet[Uniform(0, 2)]);
        if (Uniform(0, 1) == 1) strName += kAlphabet[Uniform(0, 2)];
        return strName;
    }
    std::vector<uint8_t> Bytes() {
        // Most writes stay in a fresh buffer; some grow it once or more.
        int nLength = Uniform(0, 3) == 0 ? Uniform(64, 300) : Uniform(0, 40);
        std::vector<uint8_t> bytes(static_cast<size_t>(nLength));
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(Uniform(0, 255));
        return bytes;
    }

    std::mt19937 m_rng;
};

TEST(StoreTransferProperty, TransfersMatchTheVersionRuleOnRandomStores) {
    CRandomStores random(0x5017E1u);
    std::map<std::string, int> outcomes;  // how often each branch of the rule was taken
    for (int nRound = 0; nRound < 400; ++nRound) {
        for (Direction d : kDirections) {
            SCOPED_TRACE(std::string(NameOf(d)) + ", round " + std::to_string(nRound));
            CSorvel sender, receiver;
            random.Fill(sender);
            random.Fill(receiver);
            const StoreImage senderBefore = StoreImage::Of(sender);
            const StoreImage receiverBefore = StoreImage::Of(receiver);

            // The model: the receiver's streams, then each sender's name in directory order.
            std::map<std::string, StreamImage> expected;
            for (const StreamImage& r : receiverBefore.streams) expected[r.strName] = r;
            for (const StreamImage& s : senderBefore.streams) {
                auto it = expected.find(s.strName);
                bool bNew = it == expected.end();
                StreamImage r = bNew ? FreshStream(s.strName) : it->second;
                r.nPosition = 0;
                if (s.nVersion >= r.nVersion) {
                    r = s;
                    r.nPosition = 0;
                    ++outcomes["carried"];
                } else {
                    ++outcomes[bNew ? "created, left fresh" : "left alone"];
                }
                expected[s.strName] = r;
            }

            Transfer(d, sender, receiver);

            const StoreImage after = StoreImage::Of(receiver);
            std::map<std::string, StreamImage> got;
            for (const StreamImage& r : after.streams) got[r.strName] = r;
            EXPECT_EQ(got, expected);
            EXPECT_EQ(got.size(), after.streams.size()) << "one stream per name";
            CDirectoryFixture::CheckInvariants(receiver.GetDirectory().GetRoot());

            StoreImage senderExpected = senderBefore.Rewound();
            if (!senderBefore.streams.empty()) {
                senderExpected.strCurrent = senderBefore.streams.back().strName;
                EXPECT_EQ(after.strCurrent, senderExpected.strCurrent);
            } else {
                EXPECT_EQ(after.strCurrent, receiverBefore.strCurrent);
            }
            EXPECT_EQ(StoreImage::Of(sender), senderExpected);
            if (HasFailure()) return;
        }
    }
    // The generator must reach every branch of the rule, or the comparisons prove little.
    EXPECT_GT(outcomes["carried"], 100);
    EXPECT_GT(outcomes["left alone"], 100);
    EXPECT_GT(outcomes["created, left fresh"], 20);
}

}  // namespace
