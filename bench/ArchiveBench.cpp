// Saving and loading a store of 1,000 streams of 64 KiB (64 MB in all) against moving
// the same bytes without the module: into a CMemFile against a copy into a fresh
// std::vector, into a file on tmpfs against write(2) in 64 KiB pieces, and loading the
// image from memory against copying it into 1,000 fresh buffers.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchStore.h"
#include "bench/PairedRun.h"
#include "bench/StreamNames.h"
#include "sorvel/Archive.h"
#include "sorvel/MemFile.h"
#include "sorvel/String.h"

namespace {

constexpr uint32_t kStreams = 1000;
constexpr uint32_t kStreamSize = 64 * 1024;
// The pieces of the write(2) baseline.
constexpr uint32_t kPiece = 64 * 1024;
// tmpfs's magic number, as statfs reports it.
constexpr long kTmpfsMagic = 0x01021994;

// The store saved, its image, and where each record's bytes lie in the image.
class CImage {
public:
    CImage() {
        // 16383 four-byte writes take a fresh stream to exactly 64 KiB: the last write
        // that fits leaves 4 bytes, and the growth rule doubles 64 up to 65536.
        for (uint32_t n = 0; n < kStreams; ++n) {
            std::string strName = CStreamNames::NameOf(n);
            m_store->CreateStream(strName.c_str());
            for (uint32_t i = 0; i < kStreamSize / 4 - 1; ++i) m_store->WriteDWordA(n * 65599u + i);
        }
        CMemFile file;
        CArchive ar(&file, CArchive::store);
        m_store->Serialize(ar);
        ar.Close();
        m_bytes.assign(file.GetData(), file.GetData() + file.GetLength());
        // count, then per record: a name shorter than 255 (one length byte), the version,
        // the size, the bytes.
        size_t nOffset = 4;
        for (uint32_t n = 0; n < kStreams && nOffset < m_bytes.size(); ++n) {
            uint32_t nNameLength = m_bytes[nOffset];
            if (nOffset + 1 + nNameLength + 8 > m_bytes.size()) break;
            std::string strName(reinterpret_cast<const char*>(m_bytes.data()) + nOffset + 1,
                                nNameLength);
            nOffset += 1 + nNameLength + 4;
            uint32_t nSize;
            std::memcpy(&nSize, m_bytes.data() + nOffset, sizeof nSize);
            nOffset += 4;
            if (nSize > m_bytes.size() - nOffset) break;
            m_records.push_back({strName, nOffset, nSize});
            nOffset += nSize;
        }
        m_bSound = nOffset == m_bytes.size() && m_records.size() == kStreams;
    }

    struct Record {
        std::string strName;
        size_t nOffset;
        uint32_t nSize;
    };

    OVSorvel* GetStore() const noexcept { return m_store.Get(); }
    const std::vector<uint8_t>& GetBytes() const noexcept { return m_bytes; }
    const std::vector<Record>& GetRecords() const noexcept { return m_records; }
    // The image has the layout that the baselines take it to have.
    bool IsSound() const noexcept { return m_bSound; }

private:
    CBenchStore m_store;
    std::vector<uint8_t> m_bytes;
    std::vector<Record> m_records;
    bool m_bSound = false;
};

const CImage& TheImage() {
    static const CImage theImage;
    return theImage;
}

// A file of this process's in the tmpfs folder: SORVEL_BENCH_TMPFS, or /dev/shm.
std::string TmpfsPath(const char* pszSuffix) {
    const char* pszDir = std::getenv("SORVEL_BENCH_TMPFS");
    std::string strDir = pszDir != nullptr && *pszDir != '\0' ? pszDir : "/dev/shm";
    return strDir + "/sorvel-bench-" + std::to_string(getpid()) + pszSuffix;
}

// False, with the reason in the state, unless path lies on tmpfs and holds nSize bytes.
bool CheckTmpfsFile(benchmark::State& state, const std::string& strPath, uint64_t nSize) {
    struct statfs fs;
    struct stat st;
    if (statfs(strPath.c_str(), &fs) != 0 || stat(strPath.c_str(), &st) != 0) {
        state.SkipWithError(("cannot inspect " + strPath + ": " + std::strerror(errno)).c_str());
        return false;
    }
    if (static_cast<long>(fs.f_type) != kTmpfsMagic) {
        state.SkipWithError((strPath + " is not on tmpfs; set SORVEL_BENCH_TMPFS").c_str());
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) != nSize) {
        state.SkipWithError((strPath + " does not hold the whole image").c_str());
        return false;
    }
    return true;
}

void BM_SaveToMemFile(benchmark::State& state) {
    const CImage& image = TheImage();
    if (!image.IsSound()) state.SkipWithError("the image is not laid out as expected");
    uint64_t nLength = 0;
    bool bSame = true;
    CPairedRun run(state);
    for (auto _ : state) {
        run.Round(
            [&] {
                CMemFile file;
                CArchive ar(&file, CArchive::store);
                image.GetStore()->Serialize(ar);
                ar.Close();
                nLength = file.GetLength();
                benchmark::DoNotOptimize(file.GetData());
            },
            [&] {
                std::vector<uint8_t> bytes(image.GetBytes().begin(), image.GetBytes().end());
                benchmark::DoNotOptimize(bytes.data());
                bSame = bytes.size() == image.GetBytes().size() && bSame;
            });
    }
    run.Report();
    if (nLength != image.GetBytes().size() || !bSame)
        state.SkipWithError("the save wrote another image");
}

// Writes the image with write(2) in kPiece pieces; false when the system fails.
bool WritePieces(const std::string& strPath, const std::vector<uint8_t>& image) {
    int hFile = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (hFile < 0) return false;
    bool bWritten = true;
    for (size_t nDone = 0; nDone < image.size() && bWritten;) {
        size_t nPiece = image.size() - nDone < kPiece ? image.size() - nDone : kPiece;
        ssize_t n = write(hFile, image.data() + nDone, nPiece);
        bWritten = n > 0;
        if (bWritten) nDone += static_cast<size_t>(n);
    }
    return close(hFile) == 0 && bWritten;
}

void BM_SaveToTmpfs(benchmark::State& state) {
    const CImage& image = TheImage();
    std::string strModulePath = TmpfsPath(".store");
    std::string strBaselinePath = TmpfsPath(".bytes");
    bool bWritten = true;
    CPairedRun run(state);
    for (auto _ : state) {
        // Each side replaces its own file of the round before, as a save over an
        // existing file does.
        run.Round(
            [&] {
                CFile file(strModulePath.c_str(), CFile::modeWrite | CFile::modeCreate);
                CArchive ar(&file, CArchive::store);
                image.GetStore()->Serialize(ar);
                ar.Close();
                file.Close();
            },
            [&] { bWritten = WritePieces(strBaselinePath, image.GetBytes()) && bWritten; });
    }
    run.Report();
    if (!bWritten)
        state.SkipWithError(
            ("cannot write " + strBaselinePath + ": " + std::strerror(errno)).c_str());
    else if (CheckTmpfsFile(state, strModulePath, image.GetBytes().size()))
        CheckTmpfsFile(state, strBaselinePath, image.GetBytes().size());
    unlink(strModulePath.c_str());
    unlink(strBaselinePath.c_str());
}

// The loaded store holds every stream of the image with its bytes.
bool LoadedAsSaved(OVSorvel* pStore, const CImage& image) {
    std::vector<uint8_t> bytes(kStreamSize);
    for (const CImage::Record& record : image.GetRecords()) {
        if (record.nSize != kStreamSize) return false;
        if (pStore->SelectStream(record.strName.c_str()) != 1) return false;
        pStore->ReadBytes(bytes.data(), kStreamSize);
        if (std::memcmp(bytes.data(), image.GetBytes().data() + record.nOffset, kStreamSize) != 0)
            return false;
    }
    return true;
}

void BM_LoadFromMemory(benchmark::State& state) {
    const CImage& image = TheImage();
    const uint8_t* pImage = image.GetBytes().data();
    std::optional<CMemFile> file;
    CBenchStore store;
    std::vector<std::unique_ptr<uint8_t[]>> buffers(kStreams);
    bool bLoaded = true;
    CPairedRun run(state);
    for (auto _ : state) {
        // What the round before made is freed out of the timing on both sides.
        store = CBenchStore();
        for (auto& pBuffer : buffers) pBuffer.reset();
        // A fresh copy of the image each round, also out of the timing.
        file.emplace(pImage, image.GetBytes().size());
        run.Round(
            [&] {
                CArchive ar(&*file, CArchive::load);
                bLoaded = store->Serialize(ar) == 1 && bLoaded;
            },
            [&] {
                for (uint32_t n = 0; n < kStreams; ++n) {
                    const CImage::Record& record = image.GetRecords()[n];
                    buffers[n].reset(new uint8_t[record.nSize]);
                    std::memcpy(buffers[n].get(), pImage + record.nOffset, record.nSize);
                }
            });
    }
    run.Report();
    if (!bLoaded || !image.IsSound() || !LoadedAsSaved(store.Get(), image))
        state.SkipWithError("the loaded store differs from the one saved");
}

}  // namespace

BENCHMARK(BM_SaveToMemFile);
BENCHMARK(BM_SaveToTmpfs);
BENCHMARK(BM_LoadFromMemory);
