/*
 * Compares a store with its model, or two stores with each other, and puts the first mismatch into
 * words. Diff lists both trees in pre-order and steps through them in parallel, checking key,
 * shape and stream at each index, then the current stream and the modified flag. DiffStreams
 * disregards tree shape: it sorts the streams of both stores by name and looks up the names of one
 * in the other. The working lists live in a per-thread object and hold bare pointers and views
 * into the stores, so they are refilled at the start of a comparison.
 */
#include "tests/support/model/StoreCompare.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "stream/NamedStream.h"
#include "stream/StreamDirectory.h"

namespace {

// The explicit length keeps 0 bytes inside a name, which a plain C string conversion would cut at.
std::string NameOf(const CString& str) {
    return std::string(str.GetString(), str.GetLength());
}

// Nothing is copied: the view is good only while the CString's characters stay in place.
std::string_view ViewOf(const CString& str) {
    return std::string_view(str.GetString(), str.GetLength());
}

void PreOrder(const CSorvel& store, std::vector<const CStreamNode*>& nodes) {
    nodes.clear();
    // A negative count would turn into a huge size_t and make reserve throw, so it is clamped to
    // 0; the walk itself decides how many nodes are listed.
    nodes.reserve(static_cast<size_t>(std::max(store.GetDirectory().GetCount(), 0)));
    store.GetDirectory().WalkPreOrder(
        [&nodes](const CStreamNode& node) { nodes.push_back(&node); });
}

// A store's streams by name, in the order of the names.
using NamedStreams = std::vector<std::pair<std::string_view, const CNamedStream*>>;

// The lists that Diff and DiffStreams fill, kept from one call to the next: Diff runs
// after every call of a program, and lists that keep their room allocate nothing once
// grown.
struct CDiffLists {
    std::vector<const CStreamNode*> m_nodes;               // Diff: the store's pre-order
    std::vector<const CModelDirectory::Node*> m_expected;  // Diff: the model's
    NamedStreams m_byNameA;                                // DiffStreams: the first store's
    NamedStreams m_byNameB;                                // and the second's
};

CDiffLists& TheDiffLists() {
    // One set of lists for each thread, so comparisons on different threads do not disturb one
    // another. Pointers from the previous call remain in them and may be stale until the next fill
    // clears them.
    thread_local CDiffLists theLists;
    return theLists;
}

// The first byte at which two buffers differ, in words; empty when they do not.
std::string DiffBytes(const uint8_t* pb, uint32_t nSize, const uint8_t* pbExpected,
                      size_t nExpected) {
    // Sizes must agree before the contents are looked at, because memcmp reads nSize bytes from
    // both buffers.
    if (nSize != nExpected)
        return "capacity " + std::to_string(nSize) + ", expected " + std::to_string(nExpected);
    // The zero test comes first because an empty buffer's pointer may be null, which memcmp does
    // not accept even for 0 bytes. When memcmp finds a difference, the loop below locates its
    // index for the message.
    if (nSize == 0 || std::memcmp(pb, pbExpected, nSize) == 0) return std::string();
    for (uint32_t i = 0; i < nSize; ++i) {
        if (pb[i] != pbExpected[i])
            return "byte " + std::to_string(i) + " is " + std::to_string(pb[i]) + ", expected " +
                   std::to_string(pbExpected[i]);
    }
    return std::string();
}

// The words are made only for a difference: the comparison runs after every call.
std::string DiffStream(const CNamedStream& s, const CStoreModel::Stream& m) {
    // A lambda, so that the prefix is built only on the paths that return a message.
    auto where = [&m]() { return "stream " + CStoreCompare::Show(m.m_strName) + ": "; };
    if (ViewOf(s.GetName()) != m.m_strName)
        return where() + "named " + CStoreCompare::Show(NameOf(s.GetName()));
    if (s.GetVersion() != m.m_nVersion)
        return where() + "version " + std::to_string(s.GetVersion()) + ", expected " +
               std::to_string(m.m_nVersion);
    // Capacity is compared with the model's whole buffer size, so bytes anywhere in the buffer
    // count. A size mismatch is reported before any differing byte, and both before the cursor.
    std::string strBytes =
        DiffBytes(s.GetData(), s.GetCapacity(), m.m_bytes.data(), m.m_bytes.size());
    if (!strBytes.empty()) return where() + strBytes;
    if (s.GetPosition() != m.m_nPosition)
        return where() + "cursor " + std::to_string(s.GetPosition()) + ", expected " +
               std::to_string(m.m_nPosition);
    return std::string();
}

void ByName(const CSorvel& store, NamedStreams& streams) {
    streams.clear();
    streams.reserve(static_cast<size_t>(std::max(store.GetDirectory().GetCount(), 0)));
    store.GetDirectory().WalkPreOrder([&streams](const CStreamNode& node) {
        streams.emplace_back(ViewOf(node.GetKey()), &node.m_stream);
    });
    // Pairs sort by name first, and by pointer only between equal names. This is the order that
    // the binary search in Find relies on.
    std::sort(streams.begin(), streams.end());
}

const CNamedStream* Find(const NamedStreams& streams, std::string_view strName) {
    // Gives the first entry not below strName, which may be the end or a larger name; the test
    // after it turns both into null. Searching for b among a and c stops at c and finds nothing.
    auto it = std::lower_bound(streams.begin(), streams.end(), strName,
                               [](const NamedStreams::value_type& entry, std::string_view str) {
                                   return entry.first < str;
                               });
    return it != streams.end() && it->first == strName ? it->second : nullptr;
}

}  // namespace

std::string CStoreCompare::Show(const std::string& strName) {
    // A shown character takes up to four characters of output, as in \x0a, so 4 * 40 covers the
    // name and the further 24 leave room for the quotes and the length note.
    constexpr size_t kShown = 40;
    static const char achDigits[] = "0123456789abcdef";
    std::string str = "'";
    str.reserve(4 * kShown + 24);
    for (size_t i = 0; i < strName.size() && i < kShown; ++i) {
        // Where char is signed, a byte such as 0xE9 would be negative and ch >> 4 would index
        // before achDigits. As unsigned it gives digits 14 and 9, shown as \xe9.
        unsigned char ch = static_cast<unsigned char>(strName[i]);
        // The backslash is escaped as \x5c, so that a name holding the four characters \x41 reads
        // differently from an escaped byte.
        if (ch >= 0x20 && ch < 0x7F && ch != '\\') {
            str += static_cast<char>(ch);
        } else {
            const char achHex[4] = {'\\', 'x', achDigits[ch >> 4], achDigits[ch & 0x0F]};
            // achHex has no terminating 0, so its length must be passed.
            str.append(achHex, sizeof achHex);
        }
    }
    if (strName.size() > kShown) str += "...(" + std::to_string(strName.size()) + " chars)";
    return str + "'";
}

std::string CStoreCompare::Diff(CSorvel& store, const CStoreModel& model) {
    CDiffLists& lists = TheDiffLists();
    std::vector<const CStreamNode*>& nodes = lists.m_nodes;
    std::vector<const CModelDirectory::Node*>& expected = lists.m_expected;
    PreOrder(store, nodes);
    model.GetDirectory().PreOrder(expected);
    // Equal counts are required before the loop, which indexes both lists with the same i.
    if (nodes.size() != expected.size())
        return std::to_string(nodes.size()) + " streams, expected " +
               std::to_string(expected.size());
    const CNamedStream* pExpectedCurrent = nullptr;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const CStreamNode& n = *nodes[i];
        const CModelDirectory::Node& e = *expected[i];
        // at() throws if the model's tree holds a key that its stream map lacks, so a model at
        // odds with itself is not reported as a store difference.
        const CStoreModel::Stream& m = model.GetStreams().at(e.m_strKey);
        auto where = [i]() { return "node " + std::to_string(i) + " in pre-order: "; };
        if (ViewOf(n.GetKey()) != m.m_strName)
            return where() + "key " + Show(NameOf(n.GetKey())) + ", expected " + Show(m.m_strName);
        // Pre-order together with which children are present fixes a tree's shape, so agreement at
        // every index means the two trees are built alike, with no need to compare links.
        if (n.m_nBalance != e.m_nBalance ||
            (n.m_pLeft != nullptr) != static_cast<bool>(e.m_pLeft) ||
            (n.m_pRight != nullptr) != static_cast<bool>(e.m_pRight))
            return where() + Show(m.m_strName) + " has balance " + std::to_string(n.m_nBalance) +
                   (n.m_pLeft ? ", a left" : ", no left") +
                   (n.m_pRight ? " and a right child" : " and no right child") +
                   "; expected balance " + std::to_string(e.m_nBalance) +
                   (e.m_pLeft ? ", a left" : ", no left") +
                   (e.m_pRight ? " and a right child" : " and no right child");
        std::string strStream = DiffStream(n.m_stream, m);
        if (!strStream.empty()) return where() + strStream;
        // Remembers the store's own stream object at the model's current key. The check after the
        // loop compares addresses, so a current stream with the right name but outside this node
        // still counts as a difference.
        if (model.HasCurrent() && e.m_strKey == model.GetCurrentKey())
            pExpectedCurrent = &n.m_stream;
    }
    const CNamedStream* pCurrent = store.GetCurrentStream();
    if (pCurrent != pExpectedCurrent) {
        std::string strGot =
            pCurrent != nullptr ? "stream " + Show(NameOf(pCurrent->GetName())) : "no stream";
        std::string strWanted =
            model.HasCurrent() ? "stream " + Show(model.GetCurrentKey()) : "no stream";
        return strGot + " is current, expected " + strWanted;
    }
    // Binding a non-const reference needs a non-const store, which is why Diff cannot take it as
    // const. The flag comes last, so a message about it means that everything before it agreed.
    OVSorvel& slots = store;
    if (slots.IsModified() != model.IsModified())
        return "modified flag " + std::to_string(slots.IsModified()) + ", expected " +
               std::to_string(model.IsModified());
    return std::string();
}

std::string CStoreCompare::DiffStreams(const CSorvel& a, const CSorvel& b) {
    CDiffLists& lists = TheDiffLists();
    NamedStreams& streamsA = lists.m_byNameA;
    NamedStreams& streamsB = lists.m_byNameB;
    ByName(a, streamsA);
    ByName(b, streamsB);
    for (const auto& entry : streamsA) {
        const CNamedStream* pT = Find(streamsB, entry.first);
        if (pT == nullptr)
            return "stream " + Show(std::string(entry.first)) + " is missing from the second store";
        const CNamedStream& s = *entry.second;
        const CNamedStream& t = *pT;
        auto where = [&entry]() { return "stream " + Show(std::string(entry.first)) + ": "; };
        if (s.GetVersion() != t.GetVersion())
            return where() + "version " + std::to_string(s.GetVersion()) + " and " +
                   std::to_string(t.GetVersion());
        std::string strBytes =
            DiffBytes(t.GetData(), t.GetCapacity(), s.GetData(), s.GetCapacity());
        if (!strBytes.empty()) return where() + "second store's " + strBytes;
    }
    // Shared names were compared in full above, so this pass looks only for names that the first
    // store lacks.
    for (const auto& entry : streamsB)
        if (Find(streamsA, entry.first) == nullptr)
            return "stream " + Show(std::string(entry.first)) + " is missing from the first store";
    return std::string();
}
