// CTransferOutcome: what a merge or a copy between two stores does with one stream of
// the sending store, worked out from both stores' versions before the transfer.
//
// The version rule: a stream is carried over when the sender's version is equal to or
// higher than the receiver's. A stream that the receiver lacks is created there at
// version 1 first, so a sender's stream below version 1 leaves it as a new stream is:
// version 1 and its first room of zero bytes (kNewStreamCapacity).
#ifndef SORVEL_TOOLS_FILES_TRANSFEROUTCOME_H
#define SORVEL_TOOLS_FILES_TRANSFEROUTCOME_H

#include <cstdint>
#include <string>

class CTransferOutcome {
public:
    std::string m_strName;           // the stream's name
    bool m_bNew = false;             // the receiver had no stream of that name
    bool m_bCarried = false;         // the sender's bytes and version were carried over
    int32_t m_nSenderVersion = 0;    // the sender's version
    int32_t m_nReceiverVersion = 0;  // the receiver's version before (1 for a new stream)
};

#endif  // SORVEL_TOOLS_FILES_TRANSFEROUTCOME_H
