#include "store/Sorvel.h"

#include <cstring>

#include "archive/StoreArchive.h"
#include "sorvel/Archive.h"
#include "sorvel/ByteOrder.h"
#include "sorvel/StoreFormat.h"
#include "store/StoreTransfer.h"
#include "stream/NamedStream.h"

CSorvel::CSorvel() noexcept : m_bModified(0), m_pCurrent(nullptr), m_bMayHoldOversized(false) {}

CSorvel::~CSorvel() = default;

OVUnknown* CSorvel::QueryInterface(int32_t nId) {
    return nId == OVID_SORVEL ? this : nullptr;
}

int32_t CSorvel::AddRef() {
    return 1;
}

int32_t CSorvel::SelectStream(const char* pszName) {
    m_pCurrent = m_directory.Find(pszName);
    if (m_pCurrent == nullptr) return 0;
    m_pCurrent->Rewind();
    return 1;
}

int32_t CSorvel::CreateStream(const char* pszName) {
    CStreamDirectory::CFinger finger;
    return CreateStreamNear(pszName, finger);
}

int32_t CSorvel::CreateStreamNear(const char* pszName, CStreamDirectory::CFinger& finger) {
    // Without the stream there is no current one, also when making it raises.
    m_pCurrent = nullptr;
    bool bCreated = false;
    CNamedStream* pStream = m_directory.FindOrCreate(pszName, &bCreated, finger);
    if (pStream == nullptr) return -1;
    // A failure leaves the directory and the modified flag as they were.
    if (bCreated) {
        m_bModified = 1;
    } else {
        pStream->Rewind();
    }
    m_pCurrent = pStream;
    return 0;
}

void CSorvel::NoteCapacity() noexcept {
    if (m_pCurrent->GetCapacity() > sorvel::format::kMaxStreamSize) m_bMayHoldOversized = true;
}

int32_t CSorvel::RemoveStream(const char* pszName) {
    // A node's key equals its stream's name, so the current stream is the one removed
    // exactly when its name matches.
    bool bCurrent =
        m_pCurrent != nullptr && std::strcmp(m_pCurrent->GetName().GetString(), pszName) == 0;
    if (!m_directory.Remove(pszName)) return -1;
    if (bCurrent) m_pCurrent = nullptr;
    m_bModified = 1;
    return 0;
}

int32_t CSorvel::RemoveAllStreams() {
    m_directory.Clear();
    m_pCurrent = nullptr;
    m_bModified = 1;
    return 0;
}

int32_t CSorvel::Reserved(uint32_t /*nValue*/) {
    return 0;
}

int32_t CSorvel::GetStreamVersion() {
    return m_pCurrent != nullptr ? m_pCurrent->GetVersion() : -1;
}

int32_t CSorvel::SetStreamVersion(int32_t nVersion) {
    if (m_pCurrent == nullptr) return -1;
    int32_t nOld = m_pCurrent->GetVersion();
    if (nOld > nVersion) return -1;
    m_pCurrent->SetVersion(nVersion);
    m_bModified = 1;
    return nOld;
}

int32_t CSorvel::Serialize(CArchive& ar) {
    if (!ar.IsLoading()) {
        // Faults of the archive reach the caller with the flag as it was.
        if (m_bMayHoldOversized) {
            CStoreArchive::RefuseOversized(m_directory, ar);
            m_bMayHoldOversized = false;
        }
        CStoreArchive::Save(m_directory, ar);
        m_bModified = 0;
        return 1;
    }
    CStoreArchive::CLoadReport report;
    // A load that stops after changing the store leaves it matching neither its last
    // save nor the archive: it is marked modified.
    auto settle = [this, &report]() {
        if (report.m_bReplacedWatched) m_pCurrent = nullptr;
        if (report.m_bApplied) m_bModified = 1;
    };
    int32_t nResult;
    try {
        nResult = CStoreArchive::Load(m_directory, ar, m_pCurrent, report);
    } catch (...) {
        settle();
        throw;
    }
    if (nResult != 1) {
        settle();
        return nResult;
    }
    m_pCurrent = nullptr;
    m_bModified = 0;
    return 1;
}

OVSorvel* CSorvel::CopyTo(OVSorvel* pDest) {
    CStoreTransfer::CopyTo(*this, pDest);
    return this;
}

OVSorvel* CSorvel::ReadString(CString& str) {
    if (m_pCurrent != nullptr) m_pCurrent->ReadString(str);
    return this;
}

OVSorvel* CSorvel::ReadText(char* pszText) {
    if (m_pCurrent != nullptr) m_pCurrent->ReadText(pszText);
    return this;
}

template <typename T>
OVSorvel* CSorvel::ReadFixed(T* pValue) noexcept {
    if (m_pCurrent == nullptr || m_pCurrent->TryReadValue(pValue)) return this;
    return ReadPastEnd(pValue, sizeof(T));
}

__attribute__((noinline)) OVSorvel* CSorvel::ReadPastEnd(void* pValue, uint32_t nWidth) noexcept {
    uint8_t ab[8];
    m_pCurrent->ReadBytes(ab, nWidth);
    switch (nWidth) {
        case 1:
            *static_cast<uint8_t*>(pValue) = ab[0];
            break;
        case 2:
            *static_cast<uint16_t*>(pValue) = sorvel::LoadLittleEndian<uint16_t>(ab);
            break;
        case 4:
            *static_cast<uint32_t*>(pValue) = sorvel::LoadLittleEndian<uint32_t>(ab);
            break;
        default:
            *static_cast<uint64_t*>(pValue) = sorvel::LoadLittleEndian<uint64_t>(ab);
            break;
    }
    return this;
}

OVSorvel* CSorvel::ReadQWord(uint64_t* pValue) {
    return ReadFixed(pValue);
}

OVSorvel* CSorvel::ReadDWordA(uint32_t* pValue) {
    return ReadFixed(pValue);
}

OVSorvel* CSorvel::ReadDWordB(int32_t* pValue) {
    // The signed and unsigned forms of a type may alias each other.
    return ReadFixed(reinterpret_cast<uint32_t*>(pValue));
}

OVSorvel* CSorvel::ReadDWordC(uint32_t* pValue) {
    return ReadFixed(pValue);
}

OVSorvel* CSorvel::ReadWord(uint16_t* pValue) {
    return ReadFixed(pValue);
}

OVSorvel* CSorvel::ReadByte(uint8_t* pValue) {
    return ReadFixed(pValue);
}

int32_t CSorvel::ReadBytes(void* pBuf, uint32_t nCount) {
    if (m_pCurrent == nullptr) return 0;
    m_pCurrent->ReadBytes(pBuf, nCount);
    return static_cast<int32_t>(nCount);
}

int32_t CSorvel::ReadCounted(char* pszText) {
    if (m_pCurrent == nullptr) return 0;
    // The length is read as slot 16 reads a value; the characters that follow are
    // delivered only as far as the buffer holds them.
    uint32_t nLength = 0;
    ReadFixed(&nLength);
    uint32_t nGot = m_pCurrent->ReadAvailable(pszText, nLength);
    pszText[nGot] = '\0';
    return static_cast<int32_t>(nGot);
}

OVSorvel* CSorvel::MergeFrom(OVSorvel* pSource) {
    CStoreTransfer::MergeFrom(*this, pSource);
    return this;
}

OVSorvel* CSorvel::WriteString(const char* pszText) {
    if (m_pCurrent != nullptr) {
        m_pCurrent->WriteString(CString(pszText));
        NoteCapacity();
        m_bModified = 1;
    }
    return this;
}

OVSorvel* CSorvel::WriteText(const char* pszText) {
    if (m_pCurrent != nullptr) {
        m_pCurrent->WriteText(pszText);
        NoteCapacity();
        m_bModified = 1;
    }
    return this;
}

template <typename T>
OVSorvel* CSorvel::WriteFixed(T nValue) noexcept {
    if (m_pCurrent == nullptr) return this;
    // Set also when the stream drops the write for want of memory.
    m_bModified = 1;
    if (m_pCurrent->TryWriteValue(nValue)) return this;
    return WriteGrowing(nValue, sizeof nValue);
}

__attribute__((noinline)) OVSorvel* CSorvel::WriteGrowing(uint64_t nValue,
                                                          uint32_t nWidth) noexcept {
    uint8_t ab[8];
    sorvel::StoreLittleEndian(ab, nValue);
    m_pCurrent->WriteBytes(ab, nWidth);
    NoteCapacity();
    return this;
}

OVSorvel* CSorvel::WriteQWord(uint64_t nValue) {
    return WriteFixed(nValue);
}

OVSorvel* CSorvel::WriteDWordA(uint32_t nValue) {
    return WriteFixed(nValue);
}

OVSorvel* CSorvel::WriteDWordB(int32_t nValue) {
    return WriteFixed(static_cast<uint32_t>(nValue));
}

OVSorvel* CSorvel::WriteDWordC(uint32_t nValue) {
    return WriteFixed(nValue);
}

OVSorvel* CSorvel::WriteWord(uint16_t nValue) {
    return WriteFixed(nValue);
}

OVSorvel* CSorvel::WriteByte(uint8_t nValue) {
    return WriteFixed(nValue);
}

int32_t CSorvel::WriteBytes(const void* pBuf, uint32_t nCount) {
    if (m_pCurrent == nullptr) return 0;
    m_pCurrent->WriteBytes(pBuf, nCount);
    NoteCapacity();
    m_bModified = 1;
    return static_cast<int32_t>(nCount);
}

int32_t CSorvel::WriteCounted(const char* pszText) {
    if (m_pCurrent == nullptr) return 0;
    uint32_t nLength = static_cast<uint32_t>(std::strlen(pszText));
    WriteFixed(nLength);
    m_pCurrent->WriteBytes(pszText, nLength);
    NoteCapacity();
    m_bModified = 1;
    return static_cast<int32_t>(nLength);
}

OVSorvel* CSorvel::Assign(OVSorvel* pSource) {
    CStoreTransfer::Assign(*this, pSource);
    return this;
}

int32_t CSorvel::IsModified() {
    return m_bModified;
}

const uint8_t* CSorvel::GetStreamBuffer(uint32_t* pnCount) const noexcept {
    if (m_pCurrent == nullptr) return nullptr;
    *pnCount = m_pCurrent->GetCapacity();
    return m_pCurrent->GetData();
}

void CSorvel::SetStreamBuffer(const void* pSource, uint32_t nCount) {
    if (m_pCurrent == nullptr) return;
    m_pCurrent->SetBuffer(pSource, nCount);
    NoteCapacity();
}

void CSorvel::GetStreams(std::vector<CNamedStream*>& streams) const {
    streams.clear();
    streams.reserve(m_directory.GetCount() > 0 ? static_cast<size_t>(m_directory.GetCount()) : 1);
    // The store owns its directory's streams: handing them out for change is its own call.
    m_directory.WalkPreOrder([&streams](const CStreamNode& node) {
        streams.push_back(const_cast<CNamedStream*>(&node.m_stream));
    });
}

bool CSorvel::IsOwnStore(const OVSorvel* pStore) const noexcept {
    // Every implementation of the interface starts with a pointer to its table of
    // operations, and this module's stores all share one table: comparing that pointer
    // tells a store of this module from any other object without calling into it.
    if (pStore == nullptr) return false;
    const void* pTable;
    const void* pOwnTable;
    std::memcpy(&pTable, static_cast<const void*>(pStore), sizeof pTable);
    std::memcpy(&pOwnTable, static_cast<const void*>(static_cast<const OVSorvel*>(this)),
                sizeof pOwnTable);
    return pTable == pOwnTable;
}
