/*
 * Drives the store through its stream calls and moves its whole image to and from a file with
 * Serialize. The store works on a current stream: creating or selecting one comes first, and the
 * version and data calls that follow apply to it without naming it. Build and Load each start from
 * a new store, so nothing of an earlier one remains. Lookups need a store that was built or
 * loaded, and Compare needs the saved image on disk as well.
 */
#include "bench/StorePeer.h"

#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "sorvel/Archive.h"
#include "sorvel/ByteOrder.h"
#include "sorvel/File.h"

void CStorePeer::Close() {
    m_store.Reset();
}

void CStorePeer::RemoveFiles() {
    unlink(m_strPath.c_str());
}

void CStorePeer::WriteRecord(const CPeerData& data, size_t i) {
    const uint8_t* pBytes = data.GetBytes(i);
    if (!data.IsWrittenAsValues()) {
        // A count other than the full size, a negative one included, is taken as a failure.
        if (m_store->WriteBytes(pBytes, data.GetSize()) != static_cast<int32_t>(data.GetSize()))
            throw std::runtime_error("the store wrote fewer bytes than it was given");
        return;
    }
    // Each step reads four bytes, so the size has to be a multiple of four on this path: 16 bytes
    // give four values, from offsets 0, 4, 8 and 12.
    for (uint32_t k = 0; k < data.GetSize(); k += 4)
        m_store->WriteDWordA(sorvel::LoadLittleEndian<uint32_t>(pBytes + k));
}

void CStorePeer::Build(const CPeerData& data) {
    m_store = CBenchStore();
    for (size_t i = 0; i < data.GetCount(); ++i) {
        // Here 0 means success, while SelectStream reports it with 1.
        if (m_store->CreateStream(data.GetName(i).c_str()) != 0)
            throw std::runtime_error("the store could not create stream '" + data.GetName(i) + "'");
        m_store->SetStreamVersion(data.GetVersion(i));
        WriteRecord(data, i);
    }
}

void CStorePeer::BuildAndSave(const CPeerData& data) {
    Build(data);
    Save();
}

void CStorePeer::Save() {
    CFile file(m_strPath.c_str(), CFile::modeWrite | CFile::modeCreate);
    CArchive ar(&file, CArchive::store);
    m_store->Serialize(ar);
    // The archive is closed before the file, because it may still hold buffered bytes that have to
    // reach the file.
    ar.Close();
    file.Close();
}

void CStorePeer::Load() {
    m_store = CBenchStore();
    CFile file(m_strPath.c_str(), CFile::modeRead);
    CArchive ar(&file, CArchive::load);
    if (m_store->Serialize(ar) != 1)
        throw std::runtime_error("the store ran out of memory loading");
}

std::string CStorePeer::Compare(const CPeerData& expected) {
    // The image's count says whether the store holds streams beyond those checked.
    uint8_t abCount[4];
    CFile file(m_strPath.c_str(), CFile::modeRead);
    if (file.Read(abCount, sizeof abCount) != sizeof abCount) return "the image has no count";
    file.Close();
    // The count is read as signed, so four bytes FF show up as -1 in the message. The sign is
    // tested before the cast to size_t, which would turn -1 into a huge number.
    int32_t nCount = static_cast<int32_t>(sorvel::LoadLittleEndian<uint32_t>(abCount));
    if (nCount < 0 || static_cast<size_t>(nCount) != expected.GetCount())
        return "the image holds " + std::to_string(nCount) + " streams, not " +
               std::to_string(expected.GetCount());
    // One buffer of the common record size serves every stream.
    std::vector<uint8_t> bytes(expected.GetSize());
    for (size_t i = 0; i < expected.GetCount(); ++i) {
        if (m_store->SelectStream(expected.GetName(i).c_str()) != 1)
            return "stream '" + expected.GetName(i) + "' is missing";
        int32_t nVersion = m_store->GetStreamVersion();
        // The buffer may be larger than the bytes written (the growth rule leaves room
        // after the last write); the written bytes come first.
        if (m_store->ReadBytes(bytes.data(), expected.GetSize()) !=
            static_cast<int32_t>(expected.GetSize()))
            return "stream '" + expected.GetName(i) + "' could not be read";
        // The check stops at the first stream that differs and hands its description on; an empty
        // result means that all agree.
        std::string strDiffers = expected.CheckRecord(i, nVersion, bytes.data(), bytes.size());
        if (!strDiffers.empty()) return strDiffers;
    }
    return "";
}

void CStorePeer::Open() {
    Load();
}

uint32_t CStorePeer::LookUp(const CPeerData& data, const std::vector<uint32_t>& order,
                            uint64_t* pnFound) {
    OVSorvel* pStore = m_store.Get();
    uint32_t nSum = 0;
    uint64_t nFound = 0;
    for (uint32_t i : order) {
        if (pStore->SelectStream(data.GetName(i).c_str()) != 1) continue;
        // Starting from zero, a read that stores nothing leaves the sum as it was.
        uint32_t nValue = 0;
        pStore->ReadDWordA(&nValue);
        nSum += nValue;
        ++nFound;
    }
    *pnFound += nFound;
    return nSum;
}

void CStorePeer::ChangeOne(const CPeerData& data, size_t i) {
    Load();
    if (m_store->SelectStream(data.GetName(i).c_str()) != 1)
        throw std::runtime_error("the store lost stream '" + data.GetName(i) + "'");
    // A negative result is the refusal. The version is set before the data is written, in the same
    // order as in Build.
    if (m_store->SetStreamVersion(data.GetVersion(i)) < 0)
        throw std::runtime_error("the store refused version " + std::to_string(data.GetVersion(i)));
    WriteRecord(data, i);
    Save();
}
