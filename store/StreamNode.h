// CStreamNode: one entry of a store's stream directory.
//
// The node holds its stream's name as its key (a copy of the stream's m_strName), its
// two subtrees and the balance of their heights. Once a node is in a directory, the
// directory owns it and, through it, m_pStream. Destroying a node releases its key
// only: whoever frees a node frees its stream first (CStreamDirectory does both).
#ifndef SORVEL_STORE_STREAMNODE_H
#define SORVEL_STORE_STREAMNODE_H

#include <cstdint>
#include <utility>

#include "sorvel/String.h"

class CNamedStream;

class CStreamNode {
public:
    CStreamNode(CString strKey, CNamedStream* pStream) noexcept
        : m_strKey(std::move(strKey)),
          m_pLeft(nullptr),
          m_pRight(nullptr),
          m_pStream(pStream),
          m_nBalance(0) {}

    CStreamNode(const CStreamNode&) = delete;
    CStreamNode& operator=(const CStreamNode&) = delete;

    CString m_strKey;         // the ordering key: the stream's name
    CStreamNode* m_pLeft;     // keys that compare less than m_strKey
    CStreamNode* m_pRight;    // keys that compare greater than or equal to m_strKey
    CNamedStream* m_pStream;  // the stream this entry holds
    int8_t m_nBalance;        // height of the right subtree minus that of the left: -1..+1
};

#endif  // SORVEL_STORE_STREAMNODE_H
