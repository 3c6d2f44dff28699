// CStreamNode: one entry of a stream directory, the stream itself with its place in the
// tree.
//
// The stream lives inside its node, so the stream never moves while it is in the
// directory; its name is the node's key. A node made for a new stream is followed, in the
// same allocation, by the stream's first buffer (kNewStreamCapacity bytes, lent to the
// stream), so a small stream is one allocation. A node made for a loaded record is
// carved from a block the directory holds (stream/EntryBlock.h), with the record's bytes
// behind it when they are few (CStreamDirectory::kLentRecordLimit). Only CStreamDirectory
// makes, links and destroys nodes, and it hands out nothing but const nodes: the fields
// are for reading (the save walk, tests that pin shapes).
#ifndef SORVEL_STREAM_STREAMNODE_H
#define SORVEL_STREAM_STREAMNODE_H

#include <cstdint>
#include <utility>

#include "stream/NamedStream.h"

class CStreamNode {
public:
    // An entry with an empty name, version nVersion and no buffer, in no tree.
    explicit CStreamNode(int32_t nVersion) noexcept
        : m_pLeft(nullptr),
          m_pRight(nullptr),
          m_nBalance(0),
          m_nBlockOffset(0),
          m_stream(CString(), nVersion) {}
    // The same, named strName.
    CStreamNode(CString strName, int32_t nVersion) noexcept
        : m_pLeft(nullptr),
          m_pRight(nullptr),
          m_nBalance(0),
          m_nBlockOffset(0),
          m_stream(std::move(strName), nVersion) {}

    CStreamNode(const CStreamNode&) = delete;
    CStreamNode& operator=(const CStreamNode&) = delete;

    // The ordering key: the stream's name.
    const CString& GetKey() const noexcept { return m_stream.GetName(); }

    // The links and the key come first: a descent reads them and nothing else.
    CStreamNode* m_pLeft;   // keys that compare less than this one
    CStreamNode* m_pRight;  // keys that compare greater than this one
    int8_t m_nBalance;      // height of the right subtree minus that of the left: -1..+1
    // The node's distance from the start of the block it was carved from, or 0 for a
    // node that is an allocation of its own. It sits in what would be padding.
    uint32_t m_nBlockOffset;
    CNamedStream m_stream;  // the entry's stream
};

#endif  // SORVEL_STREAM_STREAMNODE_H
