#include "tools/analysis/Crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace {

constexpr uint32_t kPolynomial = 0x82F63B78u;  // 0x1EDC6F41, bits reversed

// kTables[0] is the CRC of each byte; kTables[k] of each byte followed by k zero bytes,
// so that eight bytes are taken in one step.
using CTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CTables MakeTables() {
    CTables tables{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t nCrc = n;
        for (int nBit = 0; nBit < 8; ++nBit) nCrc = (nCrc >> 1) ^ ((nCrc & 1u) ? kPolynomial : 0u);
        tables[0][n] = nCrc;
    }
    for (size_t k = 1; k < tables.size(); ++k) {
        for (uint32_t n = 0; n < 256; ++n)
            tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFFu];
    }
    return tables;
}

constexpr CTables kTables = MakeTables();

// Four bytes as a little-endian number, whatever the machine's order.
inline uint32_t Load32(const uint8_t* pb) noexcept {
    return static_cast<uint32_t>(pb[0]) | static_cast<uint32_t>(pb[1]) << 8 |
           static_cast<uint32_t>(pb[2]) << 16 | static_cast<uint32_t>(pb[3]) << 24;
}

#if defined(__x86_64__)
// The same register after the bytes, by SSE4.2's crc32, which computes this very CRC.
__attribute__((target("sse4.2"))) uint32_t AddByInstruction(uint32_t nCrc, const uint8_t* pb,
                                                            size_t nCount) noexcept {
    uint64_t nWide = nCrc;
    for (; nCount >= 8; pb += 8, nCount -= 8) {
        uint64_t nBytes;
        std::memcpy(&nBytes, pb, sizeof nBytes);
        nWide = _mm_crc32_u64(nWide, nBytes);
    }
    nCrc = static_cast<uint32_t>(nWide);
    for (; nCount != 0; ++pb, --nCount) nCrc = _mm_crc32_u8(nCrc, *pb);
    return nCrc;
}

bool HasInstruction() noexcept {
    static const bool bHas = __builtin_cpu_supports("sse4.2");
    return bHas;
}
#else
bool HasInstruction() noexcept {
    return false;
}
#endif

}  // namespace

CCrc32c::CCrc32c(EWay eWay) noexcept : m_bInstruction(eWay == EWay::fastest && HasInstruction()) {}

void CCrc32c::Add(const void* pBytes, size_t nCount) noexcept {
    const uint8_t* pb = static_cast<const uint8_t*>(pBytes);
    uint32_t nCrc = m_nState;
#if defined(__x86_64__)
    if (m_bInstruction) {
        m_nState = AddByInstruction(nCrc, pb, nCount);
        return;
    }
#endif
    for (; nCount >= 8; pb += 8, nCount -= 8) {
        const uint32_t nLow = nCrc ^ Load32(pb);
        const uint32_t nHigh = Load32(pb + 4);
        nCrc = kTables[7][nLow & 0xFFu] ^ kTables[6][(nLow >> 8) & 0xFFu] ^
               kTables[5][(nLow >> 16) & 0xFFu] ^ kTables[4][nLow >> 24] ^
               kTables[3][nHigh & 0xFFu] ^ kTables[2][(nHigh >> 8) & 0xFFu] ^
               kTables[1][(nHigh >> 16) & 0xFFu] ^ kTables[0][nHigh >> 24];
    }
    for (; nCount != 0; ++pb, --nCount) nCrc = (nCrc >> 8) ^ kTables[0][(nCrc ^ *pb) & 0xFFu];
    m_nState = nCrc;
}
