// MergeFrom of a store of 10,000 streams into another of 10,000 that shares half the
// names, against the same merge over two std::maps that copies the buffers. Versions
// are set so that the version rule goes both ways: of the shared streams a third stay
// (the receiver's version is higher) and two thirds are carried over; the 5,000 names
// the receiver lacks are created and carried over.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/BenchStore.h"
#include "bench/MapStore.h"
#include "bench/PairedRun.h"
#include "bench/StreamNames.h"

namespace {

constexpr uint32_t kStreams = 10000;
constexpr uint32_t kShared = kStreams / 2;
// Sixteen bytes a stream, so the map side's indexed writes stay within bytes 0 to 15 of its
// buffer.
constexpr uint32_t kValuesPerStream = 4;
constexpr uint32_t kSourceSeed = 4;
constexpr uint32_t kReceiverSeed = 5;
// Lies in the middle of the source's versions 1 to 3, so shared streams meet a lower, an equal and
// a higher one.
constexpr int32_t kReceiverVersion = 2;

// The source holds numbers 0 to 9,999; the receiver numbers 5,000 to 14,999.
constexpr uint32_t kReceiverFirst = kStreams - kShared;

int32_t SourceVersion(uint32_t n) noexcept {
    return 1 + static_cast<int32_t>(n % 3);
}

// Skips the six letters of "stream" and reads the digits as decimal despite leading zeros:
// "stream0000042" gives 42. The names are shuffled, so a position in the list does not tell the
// number.
uint32_t NumberOf(const std::string& strName) {
    return static_cast<uint32_t>(std::stoul(strName.substr(6)));
}

const CStreamNames& SourceNames() {
    static const CStreamNames theNames(0, kStreams, kSourceSeed);
    return theNames;
}

const CStreamNames& ReceiverNames() {
    static const CStreamNames theNames(kReceiverFirst, kStreams, kReceiverSeed);
    return theNames;
}

void FillSource(OVSorvel* pStore) {
    const CStreamNames& names = SourceNames();
    for (size_t i = 0; i < names.GetCount(); ++i) {
        uint32_t n = NumberOf(names[i]);
        // The new stream becomes the current one, which the version and the writes below apply to.
        pStore->CreateStream(names.GetText(i));
        pStore->SetStreamVersion(SourceVersion(n));
        for (uint32_t k = 0; k < kValuesPerStream; ++k) pStore->WriteDWordA(n + k);
    }
}

void FillReceiver(OVSorvel* pStore) {
    const CStreamNames& names = ReceiverNames();
    for (size_t i = 0; i < names.GetCount(); ++i) {
        uint32_t n = NumberOf(names[i]);
        pStore->CreateStream(names.GetText(i));
        pStore->SetStreamVersion(kReceiverVersion);
        // The complement makes the receiver's values differ from the source's for the same n, so a
        // value read after the merge shows which side it came from.
        for (uint32_t k = 0; k < kValuesPerStream; ++k) pStore->WriteDWordA(~(n + k));
    }
}

void FillSource(CMapStore& map) {
    const CStreamNames& names = SourceNames();
    for (size_t i = 0; i < names.GetCount(); ++i) {
        uint32_t n = NumberOf(names[i]);
        map.Create(names[i]);
        CMapStream* pStream = map.GetCurrent();
        pStream->m_nVersion = SourceVersion(n);
        for (uint32_t k = 0; k < kValuesPerStream; ++k) {
            uint32_t nValue = n + k;
            // Lays the value out low byte first, matching the module's 4-byte writes, whatever the
            // machine's byte order.
            for (uint32_t b = 0; b < 4; ++b)
                pStream->m_buffer[4 * k + b] = static_cast<uint8_t>(nValue >> (8 * b));
        }
    }
}

void FillReceiver(CMapStore& map) {
    const CStreamNames& names = ReceiverNames();
    for (size_t i = 0; i < names.GetCount(); ++i) {
        uint32_t n = NumberOf(names[i]);
        map.Create(names[i]);
        CMapStream* pStream = map.GetCurrent();
        pStream->m_nVersion = kReceiverVersion;
        for (uint32_t k = 0; k < kValuesPerStream; ++k) {
            uint32_t nValue = ~(n + k);
            for (uint32_t b = 0; b < 4; ++b)
                pStream->m_buffer[4 * k + b] = static_cast<uint8_t>(nValue >> (8 * b));
        }
    }
}

// The version and the first value that stream number n must have after the merge.
int32_t MergedVersion(uint32_t n) noexcept {
    if (n < kReceiverFirst) return SourceVersion(n);
    if (n >= kStreams) return kReceiverVersion;
    // Shared numbers take the source's version on a tie or better: 5000 has source version 3 and
    // is carried over, 5001 has 1 and keeps the receiver's 2.
    return SourceVersion(n) >= kReceiverVersion ? SourceVersion(n) : kReceiverVersion;
}

uint32_t MergedFirstValue(uint32_t n) noexcept {
    if (n < kReceiverFirst) return n;
    if (n >= kStreams) return ~n;
    // Must use the same comparison as MergedVersion. For a tie such as 5002, both versions are 2
    // and only the value shows that the source's stream was carried over.
    return SourceVersion(n) >= kReceiverVersion ? n : ~n;
}

bool MergedAsExpected(OVSorvel* pStore) {
    // The union of both name ranges is numbers 0 to 14,999: 10,000 from each side less the 5,000
    // shared.
    for (uint32_t n = 0; n < kReceiverFirst + kStreams; ++n) {
        std::string strName = CStreamNames::NameOf(n);
        if (pStore->SelectStream(strName.c_str()) != 1) return false;
        uint32_t nValue = 0;
        pStore->ReadDWordA(&nValue);
        if (pStore->GetStreamVersion() != MergedVersion(n) || nValue != MergedFirstValue(n))
            return false;
    }
    return true;
}

bool MergedAsExpected(const CMapStore& map) {
    // With the count right and every expected name found below, the map can hold no extra streams.
    if (map.GetCount() != kReceiverFirst + kStreams) return false;
    for (uint32_t n = 0; n < kReceiverFirst + kStreams; ++n) {
        const CMapStream* pStream = map.Find(CStreamNames::NameOf(n));
        if (pStream == nullptr || pStream->m_nVersion != MergedVersion(n)) return false;
        uint32_t nValue = 0;
        for (uint32_t b = 0; b < 4; ++b)
            nValue |= static_cast<uint32_t>(pStream->m_buffer[b]) << (8 * b);
        if (nValue != MergedFirstValue(n)) return false;
    }
    return true;
}

void BM_MergeFrom(benchmark::State& state) {
    CBenchStore source;
    // The sources are filled once and reused by every round, so a merge must leave its source
    // unchanged.
    FillSource(source.Get());
    CMapStore mapSource;
    FillSource(mapSource);
    CBenchStore receiver;
    CMapStore mapReceiver;
    CPairedRun run(state);
    for (auto _ : state) {
        // The receivers are made anew out of the timing.
        receiver = CBenchStore();
        // Refilled for each round because a merged receiver already holds all 15,000 names, and
        // merging again would create none and measure different work.
        FillReceiver(receiver.Get());
        mapReceiver.Clear();
        FillReceiver(mapReceiver);
        run.Round([&] { receiver->MergeFrom(source.Get()); },
                  [&] { mapReceiver.MergeFrom(mapSource); });
    }
    run.Report();
    // Runs after the loop and so checks the receivers of the last round, keeping the 15,000
    // lookups on each side out of the timing.
    if (!MergedAsExpected(receiver.Get()) || !MergedAsExpected(mapReceiver))
        state.SkipWithError("a merge gave another store");
}

}  // namespace

// AddTargets refers to this benchmark by the string "BM_MergeFrom", so the two names must change
// together.
BENCHMARK(BM_MergeFrom);
