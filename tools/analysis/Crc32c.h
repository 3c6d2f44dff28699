// CCrc32c: the CRC-32C (Castagnoli) of a run of bytes, the checksum of the files that
// export writes, as iSCSI, SCTP and ext4 compute it (RFC 3720, appendix B.4).
//
// Bytes are added in pieces of any size; Get() gives the CRC of all of them so far and
// may be asked at any time. The polynomial is 0x1EDC6F41, reflected (0x82F63B78), with
// all bits set before the first byte and inverted after the last: "123456789" gives
// 0xe3069283. It catches the faults of a copy gone wrong (a changed byte, a burst of up
// to 32 bits, a run of bytes cut or doubled), not a change made on purpose: the manifest
// that holds it lies beside the file. No library is needed for it: the bytes are taken
// eight at a time by the processor's CRC32 instruction where it has one (x86-64 with
// SSE4.2, asked at run time), else through tables made at compile time; both give the
// same, and EWay::tables makes the second one the only way, for tests. A value object; no
// invariant beyond its state.
#ifndef SORVEL_TOOLS_ANALYSIS_CRC32C_H
#define SORVEL_TOOLS_ANALYSIS_CRC32C_H

#include <cstddef>
#include <cstdint>

class CCrc32c {
public:
    // How the bytes are taken: the fastest way the machine has, or the tables alone.
    enum class EWay { fastest, tables };

    explicit CCrc32c(EWay eWay = EWay::fastest) noexcept;

    void Add(const void* pBytes, size_t nCount) noexcept;
    uint32_t Get() const noexcept { return ~m_nState; }

    // The CRC of the nCount bytes at pBytes.
    static uint32_t Of(const void* pBytes, size_t nCount) noexcept {
        CCrc32c crc;
        crc.Add(pBytes, nCount);
        return crc.Get();
    }

private:
    uint32_t m_nState = 0xFFFFFFFFu;  // the register, before the final inversion
    bool m_bInstruction;              // the processor's instruction takes the bytes
};

#endif  // SORVEL_TOOLS_ANALYSIS_CRC32C_H
