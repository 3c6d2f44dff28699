// CStreamNode: one entry of a stream directory.
//
// The node holds its stream's name as its key (a copy of the stream's name), its two
// subtrees, the balance of their heights, and its stream. Only CStreamDirectory makes,
// changes and destroys nodes, and it hands out nothing but const nodes: the fields are
// for reading (the save walk, tests that pin shapes).
#ifndef SORVEL_STREAM_STREAMNODE_H
#define SORVEL_STREAM_STREAMNODE_H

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
    CStreamNode* m_pRight;    // keys that compare greater than m_strKey
    CNamedStream* m_pStream;  // the stream this entry holds, owned by the directory
    int8_t m_nBalance;        // height of the right subtree minus that of the left: -1..+1
};

#endif  // SORVEL_STREAM_STREAMNODE_H
