#include "tests/support/model/StoreCompare.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "stream/NamedStream.h"
#include "stream/StreamDirectory.h"

namespace {

std::string NameOf(const CString& str) {
    return std::string(str.GetString(), str.GetLength());
}

std::vector<const CStreamNode*> PreOrder(const CSorvel& store) {
    std::vector<const CStreamNode*> nodes;
    store.GetDirectory().WalkPreOrder(
        [&nodes](const CStreamNode& node) { nodes.push_back(&node); });
    return nodes;
}

// The first byte at which two buffers differ, in words; empty when they do not.
std::string DiffBytes(const uint8_t* pb, uint32_t nSize, const std::vector<uint8_t>& expected) {
    if (nSize != expected.size())
        return "capacity " + std::to_string(nSize) + ", expected " +
               std::to_string(expected.size());
    if (nSize == 0 || std::memcmp(pb, expected.data(), nSize) == 0) return std::string();
    for (uint32_t i = 0; i < nSize; ++i) {
        if (pb[i] != expected[i])
            return "byte " + std::to_string(i) + " is " + std::to_string(pb[i]) + ", expected " +
                   std::to_string(expected[i]);
    }
    return std::string();
}

std::string DiffStream(const CNamedStream& s, const CStoreModel::Stream& m) {
    std::string strWhere = "stream " + CStoreCompare::Show(m.m_strName) + ": ";
    if (NameOf(s.GetName()) != m.m_strName)
        return strWhere + "named " + CStoreCompare::Show(NameOf(s.GetName()));
    if (s.GetVersion() != m.m_nVersion)
        return strWhere + "version " + std::to_string(s.GetVersion()) + ", expected " +
               std::to_string(m.m_nVersion);
    std::string strBytes = DiffBytes(s.GetData(), s.GetCapacity(), m.m_bytes);
    if (!strBytes.empty()) return strWhere + strBytes;
    if (s.GetPosition() != m.m_nPosition)
        return strWhere + "cursor " + std::to_string(s.GetPosition()) + ", expected " +
               std::to_string(m.m_nPosition);
    return std::string();
}

}  // namespace

std::string CStoreCompare::Show(const std::string& strName) {
    constexpr size_t kShown = 40;
    std::string str = "'";
    for (size_t i = 0; i < strName.size() && i < kShown; ++i) {
        unsigned char ch = static_cast<unsigned char>(strName[i]);
        if (ch >= 0x20 && ch < 0x7F && ch != '\\') {
            str += static_cast<char>(ch);
        } else {
            char achHex[8];
            std::snprintf(achHex, sizeof achHex, "\\x%02x", ch);
            str += achHex;
        }
    }
    if (strName.size() > kShown) str += "...(" + std::to_string(strName.size()) + " chars)";
    return str + "'";
}

std::string CStoreCompare::Diff(CSorvel& store, const CStoreModel& model) {
    std::vector<const CStreamNode*> nodes = PreOrder(store);
    std::vector<const CModelDirectory::Node*> expected = model.GetDirectory().PreOrder();
    if (nodes.size() != expected.size())
        return std::to_string(nodes.size()) + " streams, expected " +
               std::to_string(expected.size());
    const CNamedStream* pExpectedCurrent = nullptr;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const CStreamNode& n = *nodes[i];
        const CModelDirectory::Node& e = *expected[i];
        const CStoreModel::Stream& m = model.GetStreams().at(e.m_strKey);
        std::string strWhere = "node " + std::to_string(i) + " in pre-order: ";
        if (NameOf(n.GetKey()) != m.m_strName)
            return strWhere + "key " + Show(NameOf(n.GetKey())) + ", expected " + Show(m.m_strName);
        if (n.m_nBalance != e.m_nBalance ||
            (n.m_pLeft != nullptr) != static_cast<bool>(e.m_pLeft) ||
            (n.m_pRight != nullptr) != static_cast<bool>(e.m_pRight))
            return strWhere + Show(m.m_strName) + " has balance " + std::to_string(n.m_nBalance) +
                   (n.m_pLeft ? ", a left" : ", no left") +
                   (n.m_pRight ? " and a right child" : " and no right child") +
                   "; expected balance " + std::to_string(e.m_nBalance) +
                   (e.m_pLeft ? ", a left" : ", no left") +
                   (e.m_pRight ? " and a right child" : " and no right child");
        std::string strStream = DiffStream(n.m_stream, m);
        if (!strStream.empty()) return strWhere + strStream;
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
    OVSorvel& slots = store;
    if (slots.IsModified() != model.IsModified())
        return "modified flag " + std::to_string(slots.IsModified()) + ", expected " +
               std::to_string(model.IsModified());
    return std::string();
}

std::string CStoreCompare::DiffStreams(const CSorvel& a, const CSorvel& b) {
    std::map<std::string, const CNamedStream*> streamsA, streamsB;
    for (const CStreamNode* pNode : PreOrder(a))
        streamsA[NameOf(pNode->GetKey())] = &pNode->m_stream;
    for (const CStreamNode* pNode : PreOrder(b))
        streamsB[NameOf(pNode->GetKey())] = &pNode->m_stream;
    for (const auto& entry : streamsA) {
        auto it = streamsB.find(entry.first);
        if (it == streamsB.end())
            return "stream " + Show(entry.first) + " is missing from the second store";
        const CNamedStream& s = *entry.second;
        const CNamedStream& t = *it->second;
        std::string strWhere = "stream " + Show(entry.first) + ": ";
        if (s.GetVersion() != t.GetVersion())
            return strWhere + "version " + std::to_string(s.GetVersion()) + " and " +
                   std::to_string(t.GetVersion());
        std::string strBytes =
            DiffBytes(t.GetData(), t.GetCapacity(),
                      std::vector<uint8_t>(s.GetData(), s.GetData() + s.GetCapacity()));
        if (!strBytes.empty()) return strWhere + "second store's " + strBytes;
    }
    for (const auto& entry : streamsB)
        if (streamsA.count(entry.first) == 0)
            return "stream " + Show(entry.first) + " is missing from the first store";
    return std::string();
}
