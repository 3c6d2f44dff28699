// CRecordingStore: a host's own implementation of OVSorvel, for tests.
//
// It stands for any object that implements the store interface without being a store
// of this module. Every slot only appends its name to GetCalls() and returns a neutral
// value (this object, or 0), so a test can tell whether anything called into it.
#ifndef SORVEL_TESTS_STORE_RECORDINGSTORE_H
#define SORVEL_TESTS_STORE_RECORDINGSTORE_H

#include <cstdint>
#include <string>
#include <vector>

#include "sorvel/sorvel.h"

class CRecordingStore final : public OVSorvel {
public:
    CRecordingStore() = default;
    CRecordingStore(const CRecordingStore&) = delete;
    CRecordingStore& operator=(const CRecordingStore&) = delete;
    ~CRecordingStore() = default;

    // The names of the slots called so far, in order.
    const std::vector<std::string>& GetCalls() const noexcept { return m_calls; }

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

private:
    OVSorvel* Record(const char* pszSlot);
    int32_t RecordZero(const char* pszSlot);

    std::vector<std::string> m_calls;  // slot names, in call order
};

#endif  // SORVEL_TESTS_STORE_RECORDINGSTORE_H
