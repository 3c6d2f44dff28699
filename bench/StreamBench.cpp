// Typed writes and reads through the interface against what they cost without it: one
// million 4-byte values written into a fresh stream and read back, side by side with a
// std::vector, a plain memcpy at a cursor, and one virtual call per value into a shared
// library (bench/CMakeLists.txt says why a library).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/BenchStore.h"
#include "bench/CursorReader.h"
#include "bench/DoublingBuffer.h"
#include "bench/PairedRun.h"
#include "sorvel/ByteOrder.h"

namespace {

constexpr uint32_t kValues = 1000000;
constexpr const char* kStreamName = "values";

// The values written: cheap to make, all different.
inline uint32_t ValueAt(uint32_t i) noexcept {
    return i * 2654435761u;
}

uint32_t ExpectedSum() noexcept {
    uint32_t nSum = 0;
    for (uint32_t i = 0; i < kValues; ++i) nSum += ValueAt(i);
    return nSum;
}

// The sum of the values in bytes, as written; false when the bytes are too few.
bool SumOf(const uint8_t* pData, size_t nSize, uint32_t* pnSum) noexcept {
    if (nSize < static_cast<size_t>(kValues) * 4) return false;
    uint32_t nSum = 0;
    for (uint32_t i = 0; i < kValues; ++i)
        nSum += sorvel::LoadLittleEndian<uint32_t>(pData + 4 * i);
    *pnSum = nSum;
    return true;
}

void CheckSum(benchmark::State& state, uint32_t nSum) {
    if (nSum != ExpectedSum()) state.SkipWithError("the values read back are not those written");
}

// A store with the stream kStreamName holding the values, as the write benchmarks leave it.
OVSorvel* FilledStore() {
    static CBenchStore theStore = [] {
        CBenchStore store;
        store->CreateStream(kStreamName);
        for (uint32_t i = 0; i < kValues; ++i) store->WriteDWordA(ValueAt(i));
        return store;
    }();
    return theStore.Get();
}

// The values' bytes, as the baselines read them.
const std::vector<uint8_t>& ValueBytes() {
    static const std::vector<uint8_t> theBytes = [] {
        std::vector<uint8_t> bytes(static_cast<size_t>(kValues) * 4);
        for (uint32_t i = 0; i < kValues; ++i)
            sorvel::StoreLittleEndian(bytes.data() + 4 * i, ValueAt(i));
        return bytes;
    }();
    return theBytes;
}

// The baseline of the write benchmarks. Flattened, so that the compiler inlines the
// insertion's fast path wherever this is used: the baseline is the vector at its best,
// not at the mercy of an inlining decision.
#if defined(__GNUC__)
__attribute__((flatten))
#endif
void InsertValues(std::vector<uint8_t>& bytes) {
    for (uint32_t i = 0; i < kValues; ++i) {
        // The value's bytes as a little-endian machine holds it.
        uint32_t nValue = ValueAt(i);
        uint8_t ab[4];
        std::memcpy(ab, &nValue, sizeof ab);
        bytes.insert(bytes.end(), ab, ab + sizeof ab);
    }
}

// The module's side of the write benchmarks: a fresh 64-byte stream, as each baseline
// starts from an empty buffer, and the values written into it.
void WriteThroughTheStore(OVSorvel* pStore) {
    pStore->RemoveStream(kStreamName);
    pStore->CreateStream(kStreamName);
    for (uint32_t i = 0; i < kValues; ++i) pStore->WriteDWordA(ValueAt(i));
}

// The values that the module's store holds, read back.
uint32_t SumInTheStore(OVSorvel* pStore) {
    uint32_t nSum = 0;
    pStore->SelectStream(kStreamName);
    for (uint32_t i = 0; i < kValues; ++i) {
        uint32_t nValue;
        pStore->ReadDWordA(&nValue);
        nSum += nValue;
    }
    return nSum;
}

void BM_WriteDWordA_Vector(benchmark::State& state) {
    CBenchStore store;
    // Each side frees what the round before it made, inside its timing.
    std::vector<uint8_t> last;
    CPairedRun run(state);
    for (auto _ : state) {
        run.Round([&] { WriteThroughTheStore(store.Get()); },
                  [&] {
                      std::vector<uint8_t> bytes;
                      InsertValues(bytes);
                      last.swap(bytes);
                  });
    }
    run.Report();
    uint32_t nSum = 0;
    if (!SumOf(last.data(), last.size(), &nSum)) state.SkipWithError("too few bytes were written");
    CheckSum(state, nSum);
    CheckSum(state, SumInTheStore(store.Get()));
}

void BM_WriteDWordA_Virtual(benchmark::State& state) {
    CBenchStore store;
    uint32_t nSum = 0;
    bool bComplete = true;
    // Each side frees what the round before it made, inside its timing.
    std::unique_ptr<CDoublingBuffer> pBuffer;
    CPairedRun run(state);
    for (auto _ : state) {
        run.Round([&] { WriteThroughTheStore(store.Get()); },
                  [&] {
                      pBuffer = std::make_unique<CDoublingBuffer>();
                      // Laundered, so the compiler cannot see which class it calls.
                      OVValueSink* pSink = pBuffer.get();
                      benchmark::DoNotOptimize(pSink);
                      for (uint32_t i = 0; i < kValues; ++i) pSink->AppendDWord(ValueAt(i));
                  });
        bComplete = SumOf(pBuffer->GetData(), pBuffer->GetSize(), &nSum) && bComplete;
    }
    run.Report();
    if (!bComplete) state.SkipWithError("too few bytes were written");
    CheckSum(state, nSum);
    CheckSum(state, SumInTheStore(store.Get()));
}

void BM_ReadDWordA_Memcpy(benchmark::State& state) {
    OVSorvel* pStore = FilledStore();
    const std::vector<uint8_t>& bytes = ValueBytes();
    uint32_t nModuleSum = 0;
    uint32_t nBaselineSum = 0;
    CPairedRun run(state);
    for (auto _ : state) {
        run.Round([&] { nModuleSum = SumInTheStore(pStore); },
                  [&] {
                      uint32_t nSum = 0;
                      const uint8_t* pCursor = bytes.data();
                      for (uint32_t i = 0; i < kValues; ++i) {
                          uint32_t nValue;
                          std::memcpy(&nValue, pCursor, sizeof nValue);
                          pCursor += sizeof nValue;
                          // Each value is read at the cursor as a host reads it; without
                          // this the compiler makes the loop a vector sum, which measures
                          // the adder.
                          benchmark::DoNotOptimize(pCursor);
                          nSum += nValue;
                      }
                      nBaselineSum = nSum;
                  });
    }
    run.Report();
    CheckSum(state, nModuleSum);
    CheckSum(state, nBaselineSum);
}

void BM_ReadDWordA_Virtual(benchmark::State& state) {
    OVSorvel* pStore = FilledStore();
    CCursorReader reader(ValueBytes().data());
    OVValueSource* pSource = &reader;
    benchmark::DoNotOptimize(pSource);
    uint32_t nModuleSum = 0;
    uint32_t nBaselineSum = 0;
    CPairedRun run(state);
    for (auto _ : state) {
        run.Round([&] { nModuleSum = SumInTheStore(pStore); },
                  [&] {
                      uint32_t nSum = 0;
                      reader.Rewind();
                      for (uint32_t i = 0; i < kValues; ++i) {
                          uint32_t nValue;
                          pSource->ReadDWord(&nValue);
                          nSum += nValue;
                      }
                      nBaselineSum = nSum;
                  });
    }
    run.Report();
    CheckSum(state, nModuleSum);
    CheckSum(state, nBaselineSum);
}

}  // namespace

BENCHMARK(BM_WriteDWordA_Vector);
BENCHMARK(BM_WriteDWordA_Virtual);
BENCHMARK(BM_ReadDWordA_Memcpy);
BENCHMARK(BM_ReadDWordA_Virtual);
