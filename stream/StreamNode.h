// CStreamNode: one entry of a stream directory, the stream itself with its place in the
// tree.
//
// The stream lives inside its node, so an entry is one allocation and the stream never
// moves while it is in the directory; its name is the node's key. Only CStreamDirectory
// makes, links and destroys nodes, and it hands out nothing but const nodes: the fields
// are for reading (the save walk, tests that pin shapes).
#ifndef SORVEL_STREAM_STREAMNODE_H
#define SORVEL_STREAM_STREAMNODE_H

#include <cstdint>

#include "stream/NamedStream.h"

class CStreamNode {
public:
    // An entry with an empty name, version nVersion and no buffer, in no tree.
    explicit CStreamNode(int32_t nVersion) noexcept
        : m_stream(CString(), nVersion), m_pLeft(nullptr), m_pRight(nullptr), m_nBalance(0) {}

    CStreamNode(const CStreamNode&) = delete;
    CStreamNode& operator=(const CStreamNode&) = delete;

    // The ordering key: the stream's name.
    const CString& GetKey() const noexcept { return m_stream.GetName(); }

    CNamedStream m_stream;  // the entry's stream
    CStreamNode* m_pLeft;   // keys that compare less than this one
    CStreamNode* m_pRight;  // keys that compare greater than this one
    int8_t m_nBalance;      // height of the right subtree minus that of the left: -1..+1
};

#endif  // SORVEL_STREAM_STREAMNODE_H
