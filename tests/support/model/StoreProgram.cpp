/*
 * Builds programs byte by byte and supplies the fixed tables that give their operand codes a
 * meaning. Op writes the operation byte, and the other appenders add operands through Byte and
 * Little in the order CStoreProgramRunner reads them back. Lengths and counts must fit the
 * reader's modulo limits, or a program runs with smaller values than were passed.
 */
#include "tests/support/model/StoreProgram.h"

#include <array>
#include <limits>

// Index 13 wraps to 1 and gives "a". The table is static, so callers may keep references to its
// strings.
const std::string& CStoreProgram::NameOf(uint8_t nIndex) {
    static const std::array<std::string, kNameCount> names = {"",
                                                              "a",
                                                              "b",
                                                              "ab",
                                                              "B",
                                                              "abc",
                                                              "ba",
                                                              "z",
                                                              "fifteen-chars-x",
                                                              "sixteen-chars-xy",
                                                              std::string(254, 'm'),
                                                              std::string(300, 'n')};
    return names[nIndex % kNameCount];
}

int32_t CStoreProgram::VersionOf(uint8_t nCode) noexcept {
    if (nCode == 0x7F) return std::numeric_limits<int32_t>::max();
    if (nCode == 0x80) return std::numeric_limits<int32_t>::min();
    return static_cast<int8_t>(nCode);
}

uint32_t CStoreProgram::BufferSizeOf(uint8_t nCode) noexcept {
    static constexpr uint32_t anSizes[] = {64 * 1024, 1, 7, 4096};
    return anSizes[nCode % 4];
}

// The start value is fixed, so each run gets the same bytes. An offset of at most 255 plus a run
// below kMaxRun stays well inside kPatternSize.
const uint8_t* CStoreProgram::Pattern() {
    static const std::vector<uint8_t> pattern = [] {
        std::vector<uint8_t> bytes(kPatternSize);
        uint32_t n = 0x9E3779B9u;
        for (uint8_t& b : bytes) {
            n ^= n << 13;
            n ^= n >> 17;
            n ^= n << 5;
            b = static_cast<uint8_t>(n >> 24);
        }
        return bytes;
    }();
    return pattern.data();
}

uint32_t CStoreProgram::WidthOf(EKind eKind) noexcept {
    switch (eKind) {
        case kindByte:
            return 1;
        case kindWord:
            return 2;
        case kindDWordA:
        case kindDWordB:
        case kindDWordC:
            return 4;
        case kindQWord:
            return 8;
        default:
            return 0;
    }
}

// opWrite on store 1 gives 0x16; opCopyTo from store 0 to store 1 gives 0x29. Without another
// store, or with the same one twice, bit 5 stays 0.
CStoreProgram& CStoreProgram::Op(EOp eOp, int nStore, int nOther) {
    uint8_t n = static_cast<uint8_t>(eOp) | static_cast<uint8_t>((nStore & 1) << 4);
    if (nOther >= 0 && nOther != nStore) n |= 1u << 5;
    return Byte(n);
}

CStoreProgram& CStoreProgram::Little(uint64_t n, unsigned nWidth) {
    for (unsigned i = 0; i < nWidth; ++i) Byte(static_cast<uint8_t>(n >> (8 * i)));
    return *this;
}

CStoreProgram& CStoreProgram::WriteFixed(int nStore, EKind eKind, uint64_t nValue) {
    return Op(opWrite, nStore).Byte(eKind).Little(nValue, WidthOf(eKind));
}

CStoreProgram& CStoreProgram::WriteText(int nStore, EKind eKind, const std::string& strText) {
    // A text of 70 characters is written as its first 6, not its first 63, since the length wraps.
    Op(opWrite, nStore).Byte(eKind).Byte(static_cast<uint8_t>(strText.size() % 64));
    for (size_t i = 0; i < strText.size() % 64; ++i) Byte(static_cast<uint8_t>(strText[i]));
    return *this;
}

CStoreProgram& CStoreProgram::WriteRun(int nStore, uint16_t nCount, uint8_t nOffset) {
    return Op(opWrite, nStore).Byte(kindBytes).Little(nCount, 2).Byte(nOffset);
}

CStoreProgram& CStoreProgram::Read(int nStore, EKind eKind, uint16_t nCount) {
    Op(opRead, nStore).Byte(eKind);
    // Only raw runs carry a count; for other kinds nCount is not written and the next operation
    // follows directly.
    if (eKind == kindBytes) Little(nCount, 2);
    return *this;
}

CStoreProgram& CStoreProgram::PutRecord(int nStore, const std::string& strName, int32_t nVersion,
                                        uint16_t nSize, uint8_t nOffset) {
    Op(opPutRecord, nStore).Byte(static_cast<uint8_t>(strName.size() % 24));
    for (size_t i = 0; i < strName.size() % 24; ++i) Byte(static_cast<uint8_t>(strName[i]));
    // A version of -1 becomes FF FF FF FF, and a size of 600 or more wraps when it is read.
    return Little(static_cast<uint32_t>(nVersion), 4).Little(nSize, 2).Byte(nOffset);
}
