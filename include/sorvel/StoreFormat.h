// The constants of the store image, shared by everything that writes or reads it: the
// archive's string form, the store archive, the record reader and the hosts.
// doc/store-format.md describes the image in prose; this header only names its numbers.
//
//     image   := count:i32 record*count
//     record  := name:string version:i32 size:i32 bytes:u8*size
//     string  := u8 L chars                  (L < kMarker16)
//              | 0xFF u16 L chars            (L < kUndefinedMarker)
//              | 0xFF 0xFFFF u32 L chars
#ifndef SORVEL_STOREFORMAT_H
#define SORVEL_STOREFORMAT_H

#include <cstdint>

namespace sorvel::format {

// The string form's length markers. A first byte below kMarker16 is the length itself;
// kMarker16 is followed by a 2-byte length, and the 2-byte value kMarker32 by a 4-byte
// one. The 2-byte value kUndefinedMarker stands for no form and is rejected.
constexpr uint8_t kMarker16 = 0xFF;
constexpr uint16_t kMarker32 = 0xFFFF;
constexpr uint16_t kUndefinedMarker = 0xFFFE;

// Bytes of the shortest string form of a name of nLength characters, which writers use.
constexpr uint64_t NameFieldSize(uint64_t nLength) noexcept {
    return nLength < kMarker16          ? 1 + nLength
           : nLength < kUndefinedMarker ? 3 + nLength
                                        : 7 + nLength;
}

// The largest size a record can carry: the size field is signed.
constexpr uint32_t kMaxStreamSize = 0x7FFFFFFFu;

// What a stream is when it is made by name: its version and its cleared buffer.
constexpr int32_t kNewStreamVersion = 1;
constexpr uint32_t kNewStreamCapacity = 64;

// Readers take a claimed length (a name's, a record's size) in pieces: the first at
// most this long, each further one as long as what has arrived, so a claim the data
// does not back costs about twice the data there is, never the claim.
constexpr uint32_t kFirstReadPiece = 1u << 20;

}  // namespace sorvel::format

#endif  // SORVEL_STOREFORMAT_H
