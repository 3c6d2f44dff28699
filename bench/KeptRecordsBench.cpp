// sorvel_tool_bench: how long the program takes to find the records that loading keeps
// (CKeptRecords over a store file read back with CStoreFileReader: a scan of the headers,
// then Finish()), for files of 16-byte names that a duplicate search must tell apart:
//
//   BM_KeptRecordsRandom/N    N random names, one record each
//   BM_KeptRecordsRepeated/N  N records of one name
//   BM_KeptRecordsOneHash/N   N random names under a hash that gives every name the same
//                             value: what names chosen to collide would cost if the key
//                             were known, all of them in one run sorted by name
//
// Read each row against BM_KeptRecordsRandom of the same N; the counter per_record is
// the time divided by N. Files lie in SORVEL_BENCH_TMPFS (default /dev/shm). Each
// iteration checks what it found (the streams and the duplicates), and a wrong answer
// stops the run with an error.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "sorvel/ByteOrder.h"
#include "tools/analysis/KeptRecords.h"
#include "tools/analysis/StoreFileReader.h"

namespace {

enum class ENames { random, repeated };

uint64_t SameHash(const char* /*pch*/, size_t /*nLength*/) {
    return 0;
}

// A store file of nCount records of 16-byte names and 4 bytes each, removed with the
// object.
class CNamesFile {
public:
    CNamesFile(ENames eNames, uint32_t nCount) {
        const char* pszDir = std::getenv("SORVEL_BENCH_TMPFS");
        m_strPath = std::string(pszDir != nullptr ? pszDir : "/dev/shm") + "/sorvel-kept-" +
                    std::to_string(::getpid()) + ".sv";
        std::string strImage(4, '\0');
        sorvel::StoreLittleEndian(reinterpret_cast<uint8_t*>(&strImage[0]), nCount);
        std::mt19937_64 random(20);
        std::uniform_int_distribution<int> byte(1, 255);
        std::string strName = "repeated-name-16";
        for (uint32_t i = 0; i < nCount; ++i) {
            if (eNames == ENames::random) {
                for (char& ch : strName) ch = static_cast<char>(byte(random));
            }
            strImage += '\x10';
            strImage += strName;
            strImage += std::string(
                "\x01\x00\x00\x00\x04\x00\x00\x00"
                "data",
                12);
        }
        std::FILE* pFile = std::fopen(m_strPath.c_str(), "wb");
        if (pFile == nullptr ||
            std::fwrite(strImage.data(), 1, strImage.size(), pFile) != strImage.size()) {
            std::perror(m_strPath.c_str());
            std::exit(1);
        }
        std::fclose(pFile);
    }
    ~CNamesFile() { std::remove(m_strPath.c_str()); }
    CNamesFile(const CNamesFile&) = delete;
    CNamesFile& operator=(const CNamesFile&) = delete;

    const std::string& GetPath() const noexcept { return m_strPath; }

private:
    std::string m_strPath;
};

void Run(benchmark::State& state, ENames eNames, CKeptRecords::CHash pfnHash) {
    const uint32_t nCount = static_cast<uint32_t>(state.range(0));
    CNamesFile file(eNames, nCount);
    const size_t nStreams = eNames == ENames::repeated ? 1 : nCount;
    const size_t nDuplicates = eNames == ENames::repeated && nCount > 1 ? 1 : 0;
    for (auto _ : state) {
        CStoreFileReader reader(file.GetPath());
        CKeptRecords kept(&reader, pfnHash);
        reader.Scan([&kept](const CRecordHeader& header) {
            kept.Add(header);
            return true;
        });
        kept.Finish();
        // Random names of 16 bytes are distinct but for a chance of about N^2 / 2^121.
        if (kept.GetCount() != nStreams || kept.GetDuplicates().size() != nDuplicates)
            state.SkipWithError("the kept records are not the ones the file holds");
    }
    state.counters["per_record"] = benchmark::Counter(
        static_cast<double>(nCount),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_KeptRecordsRandom(benchmark::State& state) {
    Run(state, ENames::random, nullptr);
}

void BM_KeptRecordsRepeated(benchmark::State& state) {
    Run(state, ENames::repeated, nullptr);
}

void BM_KeptRecordsOneHash(benchmark::State& state) {
    Run(state, ENames::random, &SameHash);
}

BENCHMARK(BM_KeptRecordsRandom)
    ->Arg(4000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeptRecordsRepeated)
    ->Arg(4000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeptRecordsOneHash)->Arg(4000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
