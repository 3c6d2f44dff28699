/*
 * Keeps the streams in an ordered map and moves them to and from one flat file through buffered
 * stdio. Save and Load mirror each other field by field, so a change to the layout has to be made
 * in both. LookUp works on the map alone and needs Open, Load or a build before it, while
 * ChangeOne starts from the file and replaces whatever the map held. Failed file operations that
 * are checked end in Fail, which throws.
 */
#include "bench/StdioPeer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "sorvel/ByteOrder.h"

namespace {

// The stdio buffer: the size of the store's archive buffer, so that both hand the
// system the same pieces.
constexpr size_t kBuffer = 64 * 1024;
// name length, version, size
constexpr size_t kHeader = 12;

// A FILE* that is closed when it goes (errors of that late close are lost; CloseFile
// reports them).
using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

[[noreturn]] void Fail(const char* pszAction, const std::string& strPath, std::FILE* pFile) {
    // errno is saved first, because later calls may change it. A read cut short by the end of the
    // file sets no errno, so that case is told apart by feof.
    int nError = errno;
    bool bEnd = pFile != nullptr && std::feof(pFile);
    throw std::runtime_error(std::string(pszAction) + " " + strPath + ": " +
                             (bEnd ? "the file ends early" : std::strerror(nError)));
}

FilePtr OpenFile(const std::string& strPath, const char* pszMode) {
    FilePtr pFile(std::fopen(strPath.c_str(), pszMode), &std::fclose);
    if (!pFile) Fail("cannot open", strPath, nullptr);
    // setvbuf has to come before the first read or write on the stream. With a null buffer stdio
    // allocates its own.
    std::setvbuf(pFile.get(), nullptr, _IOFBF, kBuffer);
    return pFile;
}

void WriteAll(const FilePtr& pFile, const std::string& strPath, const void* p, size_t n) {
    // An empty piece is skipped, so p may be null when n is 0.
    if (n != 0 && std::fwrite(p, 1, n, pFile.get()) != n)
        Fail("cannot write to", strPath, pFile.get());
}

void ReadAll(const FilePtr& pFile, const std::string& strPath, void* p, size_t n) {
    if (n != 0 && std::fread(p, 1, n, pFile.get()) != n) Fail("cannot read", strPath, pFile.get());
}

void CloseFile(FilePtr& pFile, const std::string& strPath) {
    // fclose writes out what is still buffered, so a full disk may show only here. Releasing the
    // pointer first keeps the deleter from closing the file twice.
    if (std::fclose(pFile.release()) != 0) Fail("cannot close", strPath, nullptr);
}

}  // namespace

void CStdioPeer::Close() {
    m_map.clear();
}

void CStdioPeer::RemoveFiles() {
    unlink(m_strPath.c_str());
}

void CStdioPeer::Build(const CPeerData& data) {
    m_map.clear();
    for (size_t i = 0; i < data.GetCount(); ++i) {
        // If a name came twice, try_emplace would keep the first record.
        m_map.try_emplace(data.GetName(i), data.GetVersion(i), data.GetBytes(i), data.GetSize());
    }
}

void CStdioPeer::BuildAndSave(const CPeerData& data) {
    Build(data);
    Save();
}

void CStdioPeer::Save() {
    FilePtr pFile = OpenFile(m_strPath, "wb");
    uint8_t abCount[4];
    sorvel::StoreLittleEndian(abCount, static_cast<uint32_t>(m_map.size()));
    WriteAll(pFile, m_strPath, abCount, sizeof abCount);
    for (const auto& [strName, record] : m_map) {
        // For the name "ab", version 1 and 16 bytes of data, the header holds 2, 1 and 16 as four
        // bytes each; with the name and data the record takes 12 + 2 + 16 = 30 bytes.
        uint8_t abHeader[kHeader];
        sorvel::StoreLittleEndian(abHeader, static_cast<uint32_t>(strName.size()));
        sorvel::StoreLittleEndian(abHeader + 4, static_cast<uint32_t>(record.m_nVersion));
        sorvel::StoreLittleEndian(abHeader + 8, record.m_nSize);
        WriteAll(pFile, m_strPath, abHeader, sizeof abHeader);
        WriteAll(pFile, m_strPath, strName.data(), strName.size());
        WriteAll(pFile, m_strPath, record.m_pData.get(), record.m_nSize);
    }
    CloseFile(pFile, m_strPath);
}

void CStdioPeer::Load() {
    m_map.clear();
    FilePtr pFile = OpenFile(m_strPath, "rb");
    uint8_t abCount[4];
    ReadAll(pFile, m_strPath, abCount, sizeof abCount);
    uint32_t nCount = sorvel::LoadLittleEndian<uint32_t>(abCount);
    // One string serves all records: the map copies it as its key, and its buffer is used again
    // for the next name.
    std::string strName;
    for (uint32_t n = 0; n < nCount; ++n) {
        uint8_t abHeader[kHeader];
        ReadAll(pFile, m_strPath, abHeader, sizeof abHeader);
        strName.resize(sorvel::LoadLittleEndian<uint32_t>(abHeader));
        ReadAll(pFile, m_strPath, strName.data(), strName.size());
        CPeerRecord record;
        // The version travels as its unsigned bit pattern, so -1 is stored as four bytes FF and
        // comes back as -1.
        record.m_nVersion = static_cast<int32_t>(sorvel::LoadLittleEndian<uint32_t>(abHeader + 4));
        record.m_nSize = sorvel::LoadLittleEndian<uint32_t>(abHeader + 8);
        record.m_pData.reset(new uint8_t[record.m_nSize]);
        ReadAll(pFile, m_strPath, record.m_pData.get(), record.m_nSize);
        // The file is in the map's order, so each record goes in at the end.
        m_map.emplace_hint(m_map.end(), strName, std::move(record));
    }
    CloseFile(pFile, m_strPath);
}

std::string CStdioPeer::Compare(const CPeerData& expected) {
    return expected.Compare(m_map);
}

void CStdioPeer::Open() {
    Load();
}

uint32_t CStdioPeer::LookUp(const CPeerData& data, const std::vector<uint32_t>& order,
                            uint64_t* pnFound) {
    uint32_t nSum = 0;
    uint64_t nFound = 0;
    for (uint32_t i : order) {
        auto it = m_map.find(data.GetName(i));
        // A record under four bytes is passed over like a missing name, since the load below reads
        // four.
        if (it == m_map.end() || it->second.m_nSize < 4) continue;
        nSum += sorvel::LoadLittleEndian<uint32_t>(it->second.m_pData.get());
        ++nFound;
    }
    *pnFound += nFound;
    return nSum;
}

void CStdioPeer::ChangeOne(const CPeerData& data, size_t i) {
    Load();
    auto it = m_map.find(data.GetName(i));
    if (it == m_map.end()) throw std::runtime_error("the floor lost '" + data.GetName(i) + "'");
    // The whole record is replaced, so the new data may differ in size from the old.
    it->second = CPeerRecord(data.GetVersion(i), data.GetBytes(i), data.GetSize());
    Save();
}
