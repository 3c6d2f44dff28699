#include "store/Sorvel.h"

#include <cstring>
#include <memory>

#include "archive/StoreArchive.h"
#include "sorvel/ByteOrder.h"
#include "store/NamedStream.h"
#include "store/StoreTransfer.h"
#include "store/StreamDirectory.h"

CSorvel::CSorvel() noexcept : m_bModified(0), m_pCurrent(nullptr), m_pRoot(nullptr) {}

CSorvel::~CSorvel() {
    CStreamDirectory::FreeTree(m_pRoot);
}

OVUnknown* CSorvel::QueryInterface(int32_t nId) {
    return nId == OVID_SORVEL ? this : nullptr;
}

int32_t CSorvel::AddRef() {
    return 1;
}

int32_t CSorvel::SelectStream(const char* pszName) {
    m_pCurrent = CStreamDirectory::FindNode(m_pRoot, pszName);
    if (m_pCurrent == nullptr) return 0;
    m_pCurrent->Rewind();
    return 1;
}

int32_t CSorvel::CreateStream(const char* pszName) {
    if (SelectStream(pszName) == 1) return 0;
    // The stream and its node are both had before anything changes, so a failure
    // leaves the directory and the modified flag as they were.
    std::unique_ptr<CNamedStream> pStream(CNamedStream::Create(
        pszName, CNamedStream::kInitialVersion, CNamedStream::kInitialCapacity));
    if (!pStream) return -1;
    CStreamNode* pNode = CStreamDirectory::MakeNode(pStream.get());
    if (pNode == nullptr) return -1;
    m_pCurrent = pStream.release();
    m_bModified = 1;
    CStreamDirectory::InsertNode(m_pRoot, pNode);
    return 0;
}

int32_t CSorvel::RemoveStream(const char* pszName) {
    // A node's key equals its stream's name, so the current stream is the one removed
    // exactly when its name matches.
    bool bCurrent =
        m_pCurrent != nullptr && std::strcmp(m_pCurrent->m_strName.GetString(), pszName) == 0;
    int bRemoved = 0;
    CStreamDirectory::RemoveNode(m_pRoot, pszName, bRemoved);
    if (bRemoved == 0) return -1;
    if (bCurrent) m_pCurrent = nullptr;
    m_bModified = 1;
    return 0;
}

int32_t CSorvel::RemoveAllStreams() {
    CStreamDirectory::FreeTree(m_pRoot);
    m_pCurrent = nullptr;
    m_bModified = 1;
    return 0;
}

int32_t CSorvel::Reserved(uint32_t /*nValue*/) {
    return 0;
}

int32_t CSorvel::GetStreamVersion() {
    return m_pCurrent != nullptr ? m_pCurrent->m_nVersion : -1;
}

int32_t CSorvel::SetStreamVersion(int32_t nVersion) {
    if (m_pCurrent == nullptr) return -1;
    int32_t nOld = m_pCurrent->m_nVersion;
    if (nOld > nVersion) return -1;
    m_pCurrent->SetVersion(nVersion);
    m_bModified = 1;
    return nOld;
}

int32_t CSorvel::Serialize(CArchive& ar) {
    return ar.IsLoading() ? CStoreArchive::Load(*this, ar) : CStoreArchive::Save(*this, ar);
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
    uint32_t nLength;
    m_pCurrent->ReadDWord(&nLength);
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
        m_bModified = 1;
    }
    return this;
}

OVSorvel* CSorvel::WriteText(const char* pszText) {
    if (m_pCurrent != nullptr) {
        m_pCurrent->WriteText(pszText);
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
    m_bModified = 1;
    return static_cast<int32_t>(nCount);
}

int32_t CSorvel::WriteCounted(const char* pszText) {
    if (m_pCurrent == nullptr) return 0;
    uint32_t nLength = static_cast<uint32_t>(std::strlen(pszText));
    m_pCurrent->WriteDWord(nLength);
    m_pCurrent->WriteBytes(pszText, nLength);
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
    *pnCount = m_pCurrent->m_nCapacity;
    return m_pCurrent->m_pData;
}

void CSorvel::SetStreamBuffer(const void* pSource, uint32_t nCount) {
    if (m_pCurrent != nullptr) m_pCurrent->SetBuffer(pSource, nCount);
}

void CSorvel::GetStreamNames(CBag<CString>& names) const {
    CStreamDirectory::WalkPreOrder(
        m_pRoot, [&names](CStreamNode* pNode) { names.Add(pNode->m_pStream->m_strName); });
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
