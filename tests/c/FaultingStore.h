// CFaultingStore: a host's own OVSorvel whose Serialize does what the test says.
//
// It stands for a store whose Serialize raises any kind of exception, or returns any
// result, so that the layer's C archives can be shown to turn each into a code. Every
// other slot does nothing and returns a neutral value (this object, or 0).
#ifndef SORVEL_TESTS_C_FAULTINGSTORE_H
#define SORVEL_TESTS_C_FAULTINGSTORE_H

#include <cstdint>
#include <functional>
#include <utility>

#include "sorvel/sorvel.h"
#include "sorvel/sorvel_c.h"

class CFaultingStore final : public OVSorvel {
public:
    // serialize runs in place of Serialize, with the archive it was given.
    explicit CFaultingStore(std::function<int32_t(CArchive&)> serialize)
        : m_serialize(std::move(serialize)) {}
    CFaultingStore(const CFaultingStore&) = delete;
    CFaultingStore& operator=(const CFaultingStore&) = delete;
    ~CFaultingStore() = default;

    int32_t Serialize(CArchive& ar) override { return m_serialize(ar); }

    OVUnknown* QueryInterface(int32_t nId) override;
    int32_t AddRef() override { return 1; }
    int32_t SelectStream(const char*) override { return 0; }
    int32_t CreateStream(const char*) override { return 0; }
    int32_t RemoveStream(const char*) override { return 0; }
    int32_t RemoveAllStreams() override { return 0; }
    int32_t Reserved(uint32_t) override { return 0; }
    int32_t GetStreamVersion() override { return 0; }
    int32_t SetStreamVersion(int32_t) override { return 0; }
    OVSorvel* CopyTo(OVSorvel*) override { return this; }
    OVSorvel* ReadString(CString&) override { return this; }
    OVSorvel* ReadText(char*) override { return this; }
    OVSorvel* ReadQWord(uint64_t*) override { return this; }
    OVSorvel* ReadDWordA(uint32_t*) override { return this; }
    OVSorvel* ReadDWordB(int32_t*) override { return this; }
    OVSorvel* ReadDWordC(uint32_t*) override { return this; }
    OVSorvel* ReadWord(uint16_t*) override { return this; }
    OVSorvel* ReadByte(uint8_t*) override { return this; }
    int32_t ReadBytes(void*, uint32_t) override { return 0; }
    int32_t ReadCounted(char*) override { return 0; }
    OVSorvel* MergeFrom(OVSorvel*) override { return this; }
    OVSorvel* WriteString(const char*) override { return this; }
    OVSorvel* WriteText(const char*) override { return this; }
    OVSorvel* WriteQWord(uint64_t) override { return this; }
    OVSorvel* WriteDWordA(uint32_t) override { return this; }
    OVSorvel* WriteDWordB(int32_t) override { return this; }
    OVSorvel* WriteDWordC(uint32_t) override { return this; }
    OVSorvel* WriteWord(uint16_t) override { return this; }
    OVSorvel* WriteByte(uint8_t) override { return this; }
    int32_t WriteBytes(const void*, uint32_t) override { return 0; }
    int32_t WriteCounted(const char*) override { return 0; }
    OVSorvel* Assign(OVSorvel*) override { return this; }
    int32_t IsModified() override { return 0; }

    // The store as a C host holds it.
    OVSorvelC* AsC() noexcept { return reinterpret_cast<OVSorvelC*>(static_cast<OVSorvel*>(this)); }

private:
    std::function<int32_t(CArchive&)> m_serialize;
};

inline OVUnknown* CFaultingStore::QueryInterface(int32_t nId) {
    return nId == OVID_SORVEL ? this : nullptr;
}

#endif  // SORVEL_TESTS_C_FAULTINGSTORE_H
