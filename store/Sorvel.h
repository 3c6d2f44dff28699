// CSorvel: the store, the module's implementation of OVSorvel.
//
// A store holds named streams in its stream directory, keeps at most one of them as the
// current stream, and keeps a modified flag. Every typed read and write works on the
// current stream; selecting or creating a stream makes it current with its cursor at 0.
// Without a current stream every read and write does nothing (and the counted and raw
// slots return 0). Failures are result values; no slot raises an error of its own, but
// copies that the slots make without a check (long names, buffer copies) let
// std::bad_alloc through, and Serialize lets the archive's exceptions through.
//
// The modified flag becomes 1 when the content changes (a stream added or removed, a
// version raised, any write with a current stream, a merge or an assignment) and 0 when
// Serialize succeeds.
//
// Ownership: the store owns its directory, which owns every stream; m_pCurrent only
// refers to a stream of its own directory. Stores are made and destroyed by the
// factory; the class is final so that the factory destroys a store through this type,
// which has no virtual destructor.
#ifndef SORVEL_STORE_SORVEL_H
#define SORVEL_STORE_SORVEL_H

#include <cstdint>
#include <vector>

#include "sorvel/sorvel.h"
#include "stream/StreamDirectory.h"

class CNamedStream;

class CSorvel final : public OVSorvel {
public:
    CSorvel() noexcept;
    ~CSorvel();

    CSorvel(const CSorvel&) = delete;
    CSorvel& operator=(const CSorvel&) = delete;

    // The slots of OVSorvel, in order.
    OVUnknown* QueryInterface(int32_t nId) override;
    int32_t AddRef() override;
    int32_t SelectStream(const char* pszName) override;
    int32_t CreateStream(const char* pszName) override;
    int32_t RemoveStream(const char* pszName) override;
    int32_t RemoveAllStreams() override;
    int32_t Reserved(uint32_t nValue) override;
    int32_t GetStreamVersion() override;
    int32_t SetStreamVersion(int32_t nVersion) override;
    int32_t Serialize(CArchive& ar) override;
    OVSorvel* CopyTo(OVSorvel* pDest) override;
    OVSorvel* ReadString(CString& str) override;
    OVSorvel* ReadText(char* pszText) override;
    OVSorvel* ReadQWord(uint64_t* pValue) override;
    OVSorvel* ReadDWordA(uint32_t* pValue) override;
    OVSorvel* ReadDWordB(int32_t* pValue) override;
    OVSorvel* ReadDWordC(uint32_t* pValue) override;
    OVSorvel* ReadWord(uint16_t* pValue) override;
    OVSorvel* ReadByte(uint8_t* pValue) override;
    int32_t ReadBytes(void* pBuf, uint32_t nCount) override;
    int32_t ReadCounted(char* pszText) override;
    OVSorvel* MergeFrom(OVSorvel* pSource) override;
    OVSorvel* WriteString(const char* pszText) override;
    OVSorvel* WriteText(const char* pszText) override;
    OVSorvel* WriteQWord(uint64_t nValue) override;
    OVSorvel* WriteDWordA(uint32_t nValue) override;
    OVSorvel* WriteDWordB(int32_t nValue) override;
    OVSorvel* WriteDWordC(uint32_t nValue) override;
    OVSorvel* WriteWord(uint16_t nValue) override;
    OVSorvel* WriteByte(uint8_t nValue) override;
    int32_t WriteBytes(const void* pBuf, uint32_t nCount) override;
    int32_t WriteCounted(const char* pszText) override;
    OVSorvel* Assign(OVSorvel* pSource) override;
    int32_t IsModified() override;

    // Operations outside the interface, for the store transfer.

    // The current stream's own buffer (valid until the stream next grows, is given a
    // new buffer or is destroyed), with its capacity in *pnCount; null without a current
    // stream, leaving *pnCount alone.
    const uint8_t* GetStreamBuffer(uint32_t* pnCount) const noexcept;
    // The current stream's buffer becomes a copy of the nCount bytes at pSource, its
    // cursor 0; version, name and modified flag stay. Nothing without a current stream.
    // pSource may lie inside the current stream's own buffer.
    void SetStreamBuffer(const void* pSource, uint32_t nCount);
    // Every stream of the directory, in its pre-order, in one allocation (taken even
    // for an empty store): a snapshot that stays valid while no stream is removed, since
    // streams never move. Raises std::bad_alloc, leaving streams as it was.
    void GetStreams(std::vector<CNamedStream*>& streams) const;
    // CreateStream, with a new stream's place found from where the last creation
    // through finger ended (CStreamDirectory::CFinger), for a run of creations.
    // REQUIRES: finger is new or was last used on this store, whose streams have not
    // been created or removed since but through it.
    int32_t CreateStreamNear(const char* pszName, CStreamDirectory::CFinger& finger);
    // Makes pStream current with its cursor at 0, exactly as SelectStream of its name
    // does, without the lookup. REQUIRES: pStream is a stream of this store.
    void SelectStream(CNamedStream* pStream) noexcept {
        m_pCurrent = pStream;
        pStream->Rewind();
    }

    // True when pStore is a CSorvel of this very module, like this store, as opposed to
    // another implementation of the interface (a host's own, or a store of another copy
    // of the module). Never calls into pStore; null gives false.
    bool IsOwnStore(const OVSorvel* pStore) const noexcept;

    // The modified flag becomes 1. The transfer calls it where its slots change the
    // content without a slot of the receiver saying so.
    void MarkModified() noexcept { m_bModified = 1; }

    // Read-only views for the transfer, tests and diagnostics.
    const CStreamDirectory& GetDirectory() const noexcept { return m_directory; }
    const CNamedStream* GetCurrentStream() const noexcept { return m_pCurrent; }

private:
    // The fixed-width read and write slots with a current stream: the common case
    // inline, the rest (growing the buffer, reading across its end) out of line in
    // WriteGrowing and ReadPastEnd, so that the common call saves no registers (they are
    // kept from being inlined: g++ would otherwise save registers on every call).
    template <typename T>
    OVSorvel* WriteFixed(T nValue) noexcept;
    template <typename T>
    OVSorvel* ReadFixed(T* pValue) noexcept;
    // Writes the nWidth-byte little-endian image of nValue, growing the buffer.
    OVSorvel* WriteGrowing(uint64_t nValue, uint32_t nWidth) noexcept;
    // Reads an nWidth-byte value (1, 2, 4 or 8) that crosses the buffer's end.
    OVSorvel* ReadPastEnd(void* pValue, uint32_t nWidth) noexcept;
    // After the current stream's buffer grew or was replaced: notes a capacity that a
    // store image cannot record, which the next save then looks for.
    void NoteCapacity() noexcept;

    int32_t m_bModified;           // 1 once the content changed since made or serialized
    CNamedStream* m_pCurrent;      // the current stream, or null; not owned
    CStreamDirectory m_directory;  // the streams, owned
    // A stream may be larger than a record can say: set when a buffer grows or is
    // replaced past that size, cleared by a save that finds none. Loading never makes
    // such a stream, so while it is false a save need not look.
    bool m_bMayHoldOversized;
};

#endif  // SORVEL_STORE_SORVEL_H
