#include "store/StoreTransfer.h"

#include <cstdint>
#include <vector>

#include "store/Sorvel.h"
#include "stream/StreamDirectory.h"

void CStoreTransfer::CarryOver(CSorvel& sender, CSorvel& receiver) {
    OVSorvel& senderSlots = sender;
    OVSorvel& receiverSlots = receiver;
    // Signed comparison: versions below 1 come from loaded archives, and a stream that
    // the transfer has just created (version 1) stays as it was made for them.
    int32_t nSent = senderSlots.GetStreamVersion();
    if (receiverSlots.GetStreamVersion() > nSent) return;
    receiverSlots.SetStreamVersion(nSent);
    // A store transferring to itself meets each stream as both sender and receiver:
    // its bytes are already what they would become.
    if (sender.GetCurrentStream() == receiver.GetCurrentStream()) return;
    uint32_t nCount = 0;
    const uint8_t* pData = sender.GetStreamBuffer(&nCount);
    if (pData != nullptr) receiver.SetStreamBuffer(pData, nCount);
}

void CStoreTransfer::CopyTo(CSorvel& self, OVSorvel* pDest) {
    if (!self.IsOwnStore(pDest)) return;
    CSorvel& dest = *static_cast<CSorvel*>(pDest);
    OVSorvel& selfSlots = self;
    // The walk only reads self's directory: the calls below change the destination's
    // directory alone, and when the destination is self, CreateStream finds every name.
    self.GetDirectory().WalkPreOrder([&](const CStreamNode& node) {
        const char* pszName = node.GetKey().GetString();
        pDest->CreateStream(pszName);
        selfSlots.SelectStream(pszName);
        CarryOver(self, dest);
    });
}

namespace {

// How many streams ahead a merge asks for the memory it will read.
constexpr size_t kAhead = 8;

inline void Prefetch(const void* p) noexcept {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    static_cast<void>(p);
#endif
}

}  // namespace

void CStoreTransfer::MergeFrom(CSorvel& self, OVSorvel* pSource) {
    if (!self.IsOwnStore(pSource)) return;
    CSorvel& source = *static_cast<CSorvel*>(pSource);
    // The streams are taken first: creating streams in self changes self's directory,
    // which may be the source's. No stream is removed meanwhile, and streams never move,
    // so the snapshot stays valid, and each source stream is made current without
    // looking its name up again.
    std::vector<CNamedStream*> streams;
    source.GetStreams(streams);
    // Names next to each other in the source's pre-order mostly lie near each other in
    // self's order too: each creation starts from where the one before ended.
    CStreamDirectory::CFinger finger;
    for (size_t i = 0; i < streams.size(); ++i) {
        // The streams and self's index lie scattered in memory: the ones a few steps
        // ahead are asked for while this one is carried over.
        if (i + kAhead < streams.size()) Prefetch(streams[i + kAhead]);
        if (i + kAhead / 2 < streams.size()) {
            const CNamedStream* pNext = streams[i + kAhead / 2];
            Prefetch(pNext->GetData());
            self.GetDirectory().Prefetch(pNext->GetName().GetString());
        }
        CNamedStream* pStream = streams[i];
        source.SelectStream(pStream);
        self.CreateStreamNear(pStream->GetName().GetString(), finger);
        CarryOver(source, self);
    }
    self.MarkModified();
}

void CStoreTransfer::Assign(CSorvel& self, OVSorvel* pSource) {
    OVSorvel& selfSlots = self;
    if (pSource == &selfSlots || !self.IsOwnStore(pSource)) return;
    selfSlots.RemoveAllStreams();
    selfSlots.MergeFrom(pSource);
    self.MarkModified();
}
