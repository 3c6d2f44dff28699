#include "bench/PiecesBench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchStore.h"
#include "bench/ChildRun.h"
#include "bench/PairedRun.h"

namespace {

constexpr uint32_t kPieceBytes = 64 * 1024;
constexpr uint32_t kPieces = 64;
// Rows a child writes; it reports their median, so the first row, which meets the heap
// as the process start left it, is one among many.
constexpr int kRows = 21;
constexpr const char* kStreamName = "pieces";

// The baseline: bytes appended to a buffer that realloc grows to the size needed and an
// eighth more, as CPython's bytearray grows on +=. Owns its bytes.
class CReallocBuffer {
public:
    CReallocBuffer() noexcept = default;
    CReallocBuffer(const CReallocBuffer&) = delete;
    CReallocBuffer& operator=(const CReallocBuffer&) = delete;
    ~CReallocBuffer() { std::free(m_pData); }

    // False when the buffer cannot grow.
    bool Append(const void* pSource, size_t nCount) noexcept {
        size_t nSize = m_nSize + nCount;
        if (nSize > m_nCapacity) {
            size_t nCapacity = nSize + (nSize >> 3) + 6;
            void* pData = std::realloc(m_pData, nCapacity);
            if (pData == nullptr) return false;
            m_pData = static_cast<uint8_t*>(pData);
            m_nCapacity = nCapacity;
        }
        std::memcpy(m_pData + m_nSize, pSource, nCount);
        m_nSize = nSize;
        return true;
    }
    const uint8_t* GetData() const noexcept { return m_pData; }
    size_t GetSize() const noexcept { return m_nSize; }

private:
    uint8_t* m_pData = nullptr;  // m_nCapacity bytes, the first m_nSize appended
    size_t m_nCapacity = 0;
    size_t m_nSize = 0;
};

std::vector<uint8_t> Piece() {
    std::vector<uint8_t> piece(kPieceBytes);
    for (uint32_t i = 0; i < kPieceBytes; ++i) piece[i] = static_cast<uint8_t>(i * 7 + 1);
    return piece;
}

// The rows of the store's side: a fresh stream each, the last one's removed first, inside
// the row's time, as the baseline frees its last buffer. False when the last stream does
// not hold the pieces.
bool StoreRows(std::vector<int64_t>& times) {
    std::vector<uint8_t> piece = Piece();
    CBenchStore store;
    for (int nRow = 0; nRow < kRows; ++nRow) {
        int64_t nStart = CPairedRun::ThreadNanoseconds();
        store->RemoveStream(kStreamName);
        store->CreateStream(kStreamName);
        for (uint32_t i = 0; i < kPieces; ++i) store->WriteBytes(piece.data(), kPieceBytes);
        benchmark::ClobberMemory();
        times.push_back(CPairedRun::ThreadNanoseconds() - nStart);
    }
    store->SelectStream(kStreamName);
    std::vector<uint8_t> got(kPieceBytes);
    for (uint32_t i = 0; i < kPieces; ++i) {
        store->ReadBytes(got.data(), kPieceBytes);
        if (got != piece) return false;
    }
    return true;
}

bool BaselineRows(std::vector<int64_t>& times) {
    std::vector<uint8_t> piece = Piece();
    std::unique_ptr<CReallocBuffer> pBuffer;
    bool bComplete = true;
    for (int nRow = 0; nRow < kRows; ++nRow) {
        int64_t nStart = CPairedRun::ThreadNanoseconds();
        pBuffer.reset();
        pBuffer = std::make_unique<CReallocBuffer>();
        for (uint32_t i = 0; i < kPieces; ++i)
            bComplete = pBuffer->Append(piece.data(), kPieceBytes) && bComplete;
        benchmark::ClobberMemory();
        times.push_back(CPairedRun::ThreadNanoseconds() - nStart);
    }
    return bComplete && pBuffer->GetSize() == size_t{kPieces} * kPieceBytes &&
           std::memcmp(pBuffer->GetData() + (kPieces - 1) * size_t{kPieceBytes}, piece.data(),
                       kPieceBytes) == 0;
}

// Runs this program as the child for one side; the median nanoseconds of its rows, or
// -1 with the reason in the state.
double RunChild(benchmark::State& state, const char* pszSide) {
    std::string strOutput;
    double dNanoseconds = -1;
    if (!CChildRun::Run({kPiecesChild, pszSide}, &strOutput) ||
        !(std::istringstream(strOutput) >> dNanoseconds)) {
        state.SkipWithError(("the pieces benchmark's child for the " + std::string(pszSide) +
                             " failed: " + strOutput)
                                .c_str());
        return -1;
    }
    return dNanoseconds;
}

// 64 pieces of 64 KiB written one by one into a fresh stream: on the way to 4 MiB the
// buffer grows as the growth rule says, and each growth takes memory. Each iteration
// runs both children, in turn first.
void BM_WriteBytes_Pieces(benchmark::State& state) {
    double dModule = 0;
    double dBaseline = 0;
    bool bStoreFirst = true;
    for (auto _ : state) {
        const char* apszSides[2] = {"store", "baseline"};
        if (!bStoreFirst) std::swap(apszSides[0], apszSides[1]);
        double adTimes[2];
        for (int i = 0; i < 2; ++i)
            if ((adTimes[i] = RunChild(state, apszSides[i])) < 0) return;
        dModule += adTimes[bStoreFirst ? 0 : 1];
        dBaseline += adTimes[bStoreFirst ? 1 : 0];
        bStoreFirst = !bStoreFirst;
    }
    double dIterations = static_cast<double>(state.iterations());
    state.counters["module_ns"] = dModule / dIterations;
    state.counters["baseline_ns"] = dBaseline / dIterations;
    state.counters["ratio"] = dBaseline > 0 ? dModule / dBaseline : 0;
}

}  // namespace

BENCHMARK(BM_WriteBytes_Pieces)->Iterations(4);

int RunPiecesChild(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[2], "store") != 0 && std::strcmp(argv[2], "baseline") != 0))
        return 2;
    try {
        bool bStore = std::strcmp(argv[2], "store") == 0;
        if (bStore) CBenchHost::Get();  // the module loaded before the rows, untimed
        std::vector<int64_t> times;
        times.reserve(kRows);
        if (!(bStore ? StoreRows(times) : BaselineRows(times))) {
            std::printf("the %s does not hold the pieces written\n", argv[2]);
            return 1;
        }
        std::nth_element(times.begin(), times.begin() + kRows / 2, times.end());
        std::printf("%lld\n", static_cast<long long>(times[kRows / 2]));
        return 0;
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
}
