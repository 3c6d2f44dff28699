// CStoreTransfer: moving streams between two stores under the version rule.
//
// A stream is carried over from the sending to the receiving store when the receiver's
// version is not higher than the sender's: the receiver's version is raised to the
// sender's and its buffer becomes a copy of the sender's whole buffer. Streams are
// matched by name and visited in the sender's directory pre-order. Every slot called on
// either store goes through the interface, so each store's own slot rules apply; a
// merge makes each of the sender's streams current directly, with the effect of its
// SelectStream, since it already holds the stream, and creates the receiver's streams
// with the effect of its CreateStream, each new one's place found from the last.
//
// Only stores of this module take part: a null store or a foreign implementation of
// OVSorvel leaves both stores untouched.
//
// Nothing is reported. A name for which the receiver cannot make a stream is skipped
// and the transfer goes on; a copy that cannot be allocated raises std::bad_alloc,
// keeping what was carried over before it.
#ifndef SORVEL_STORE_STORETRANSFER_H
#define SORVEL_STORE_STORETRANSFER_H

class CSorvel;
class OVSorvel;

class CStoreTransfer {
public:
    CStoreTransfer() = delete;

    // Copies self's streams into pDest.
    static void CopyTo(CSorvel& self, OVSorvel* pDest);
    // Merges pSource's streams into self; self's modified flag becomes 1.
    static void MergeFrom(CSorvel& self, OVSorvel* pSource);
    // Unless pSource is self: removes self's streams, merges from pSource, and sets
    // self's modified flag.
    static void Assign(CSorvel& self, OVSorvel* pSource);

private:
    // With the same name current in both stores: carries the sender's stream over to
    // the receiver when the receiver's version is not higher than the sender's.
    static void CarryOver(CSorvel& sender, CSorvel& receiver);
};

#endif  // SORVEL_STORE_STORETRANSFER_H
