// CStoreProgram: the byte form of a program of calls on two stores, which the calls
// fuzzer runs (CStoreProgramRunner) and the seed generator writes.
//
// A program is a sequence of operations, each an operation byte and its operands; bytes
// missing at the end read as 0. The operation byte:
//     bits 0-3  the operation, taken modulo kOpCount
//     bit 4     the store it applies to: 0 the first, 1 the second
//     bit 5     for two-store operations, 1 when the other store takes part, 0 when the
//               store works with itself
// Operands, after the operation byte:
//     create, select, remove    name:u8 (an index into the name table, modulo its size)
//     removeAll, getVersion, identity   none
//     setVersion                version:u8 (see VersionOf)
//     write                     kind:u8, then by kind: byte word dword(A/B/C) qword
//                               their 1, 2, 4 or 8 bytes; text string counted a
//                               length:u8 (modulo 64) and that many characters (a 0 byte
//                               reads as '.'); bytes a count:u16 (modulo kMaxRun) and
//                               an offset:u8 into the byte pattern
//     read                      kind:u8, and for bytes a count:u16 (modulo kMaxRun)
//     saveLoad                  buffer:u8 (the archive's buffer size, see BufferSizeOf):
//                               saves the store and loads the image into the other one
//     copyTo, mergeFrom, assign none: store.CopyTo(other), store.MergeFrom(other),
//                               store.Assign(other)
//     putRecord                 length:u8 (modulo 24), that many name bytes (0 bytes
//                               kept), version:i32, size:u16 (modulo 600), offset:u8:
//                               loads an image of that one record into the store
#ifndef SORVEL_TESTS_SUPPORT_MODEL_STOREPROGRAM_H
#define SORVEL_TESTS_SUPPORT_MODEL_STOREPROGRAM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CStoreProgram {
public:
    enum EOp : uint8_t {
        opCreate,
        opSelect,
        opRemove,
        opRemoveAll,
        opGetVersion,
        opSetVersion,
        opWrite,
        opRead,
        opSaveLoad,
        opCopyTo,
        opMergeFrom,
        opAssign,
        opPutRecord,
        opIdentity,
        kOpCount
    };
    enum EKind : uint8_t {
        kindByte,
        kindWord,
        kindDWordA,
        kindDWordB,
        kindDWordC,
        kindQWord,
        kindText,
        kindString,
        kindBytes,
        kindCounted,
        kKindCount
    };

    static constexpr size_t kNameCount = 12;
    static constexpr uint32_t kMaxRun = 20000;
    static constexpr size_t kPatternSize = 65536 + 256;

    // Name nIndex of the table (modulo its size): the empty name, short ones that sort
    // in interesting ways, 15 and 16 characters (the last inline one and the first on
    // the heap), and 254 and 300 (the two shortest string forms).
    static const std::string& NameOf(uint8_t nIndex);
    // The version for a code: the code as a signed byte, except 0x7F and 0x80, which
    // stand for the largest and the smallest 32-bit version.
    static int32_t VersionOf(uint8_t nCode) noexcept;
    // The archive buffer size for a code: the default, or 1, 7 or 4096 bytes.
    static uint32_t BufferSizeOf(uint8_t nCode) noexcept;
    // Fixed pseudo-random bytes that raw writes and records take their bytes from.
    static const uint8_t* Pattern();
    // The fixed width of a kind, or 0 for texts and raw runs.
    static uint32_t WidthOf(EKind eKind) noexcept;

    // Writing a program: each call appends one operation.
    CStoreProgram& Create(int nStore, uint8_t nName) { return Op(opCreate, nStore).Byte(nName); }
    CStoreProgram& Select(int nStore, uint8_t nName) { return Op(opSelect, nStore).Byte(nName); }
    CStoreProgram& Remove(int nStore, uint8_t nName) { return Op(opRemove, nStore).Byte(nName); }
    CStoreProgram& RemoveAll(int nStore) { return Op(opRemoveAll, nStore); }
    CStoreProgram& GetVersion(int nStore) { return Op(opGetVersion, nStore); }
    CStoreProgram& SetVersion(int nStore, uint8_t nCode) {
        return Op(opSetVersion, nStore).Byte(nCode);
    }
    CStoreProgram& WriteFixed(int nStore, EKind eKind, uint64_t nValue);
    CStoreProgram& WriteText(int nStore, EKind eKind, const std::string& strText);
    CStoreProgram& WriteRun(int nStore, uint16_t nCount, uint8_t nOffset);
    CStoreProgram& Read(int nStore, EKind eKind, uint16_t nCount = 0);
    CStoreProgram& SaveLoad(int nFrom, int nTo, uint8_t nBuffer = 0) {
        return Op(opSaveLoad, nFrom, nTo).Byte(nBuffer);
    }
    CStoreProgram& CopyTo(int nStore, int nOther) { return Op(opCopyTo, nStore, nOther); }
    CStoreProgram& MergeFrom(int nStore, int nOther) { return Op(opMergeFrom, nStore, nOther); }
    CStoreProgram& Assign(int nStore, int nOther) { return Op(opAssign, nStore, nOther); }
    CStoreProgram& PutRecord(int nStore, const std::string& strName, int32_t nVersion,
                             uint16_t nSize, uint8_t nOffset);
    CStoreProgram& Identity(int nStore) { return Op(opIdentity, nStore); }

    const std::vector<uint8_t>& GetBytes() const noexcept { return m_bytes; }

private:
    CStoreProgram& Op(EOp eOp, int nStore, int nOther = -1);
    CStoreProgram& Byte(uint8_t n) {
        m_bytes.push_back(n);
        return *this;
    }
    CStoreProgram& Little(uint64_t n, unsigned nWidth);

    std::vector<uint8_t> m_bytes;
};

#endif  // SORVEL_TESTS_SUPPORT_MODEL_STOREPROGRAM_H
