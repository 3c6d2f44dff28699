// CModelDirectory: a plain AVL tree of stream keys that the fuzzers and the failure tests
// hold a store's directory against.
//
// It is written from the directory's rules alone, independently of CStreamDirectory:
// keys compare as unsigned bytes with a proper prefix first; a key equal to one present
// goes right; the balance is the right height minus the left; each rebalancing case
// sets the balances its own way; a removed node with two children takes over its
// in-order successor's key, and the successor's unlinking shortens the climb back up
// only while the nodes passed end balanced. The same calls must therefore give the same
// shape, node by node, as a store's directory, and so the same pre-order: the order in
// which a store saves, copies and merges its streams.
//
// Nodes hold keys only; the model store keeps the streams by key beside the tree.
#ifndef SORVEL_TESTS_SUPPORT_MODEL_MODELDIRECTORY_H
#define SORVEL_TESTS_SUPPORT_MODEL_MODELDIRECTORY_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class CModelDirectory {
public:
    struct Node {
        std::string m_strKey;            // the stream's key
        int m_nBalance = 0;              // right height minus left height, -1..+1
        std::unique_ptr<Node> m_pLeft;   // keys below m_strKey
        std::unique_ptr<Node> m_pRight;  // keys at or above m_strKey
    };

    CModelDirectory() = default;
    CModelDirectory(const CModelDirectory& other);
    CModelDirectory& operator=(const CModelDirectory& other);
    CModelDirectory(CModelDirectory&& other) noexcept;
    CModelDirectory& operator=(CModelDirectory&& other) noexcept;

    // REQUIRES: no key equal to strKey is present (callers look it up first).
    void Insert(const std::string& strKey);
    // True when a node keyed strKey was there and is gone.
    bool Remove(const std::string& strKey);
    void Clear() noexcept {
        m_pRoot.reset();
        m_nCount = 0;
    }

    const Node* GetRoot() const noexcept { return m_pRoot.get(); }
    size_t GetCount() const noexcept { return m_nCount; }
    // Every node, a node before its left subtree and that before its right subtree.
    std::vector<const Node*> PreOrder() const;
    // The same into nodes, which is cleared first: a caller that compares after every
    // call keeps one vector and so allocates nothing once it has grown.
    void PreOrder(std::vector<const Node*>& nodes) const;

private:
    using Link = std::unique_ptr<Node>;

    // 1 when the subtree held by the link grew in height.
    static int InsertAt(Link& link, Link pNode);
    // 1 when the subtree held by the link got shorter.
    static int RemoveAt(Link& link, const std::string& strKey, bool& bRemoved);
    // Unlinks the leftmost node of the subtree into pLeftmost; 1 when it got shorter.
    static int UnlinkLeftmost(Link& link, Link& pLeftmost);
    static void RotateLeft(Link& link);
    static void RotateRight(Link& link);
    static void Rebalance(Link& link);
    static Link Copy(const Node* pNode);
    static void AppendPreOrder(const Node* pNode, std::vector<const Node*>& nodes);

    Link m_pRoot;
    size_t m_nCount = 0;  // nodes in the tree
};

#endif  // SORVEL_TESTS_SUPPORT_MODEL_MODELDIRECTORY_H
