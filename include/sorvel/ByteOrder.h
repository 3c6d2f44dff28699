// Little-endian images of unsigned integers, as stream buffers and archives hold them.
// On a little-endian machine the image is the value's own bytes, copied with one load or
// store; elsewhere the bytes are placed one by one.
#ifndef SORVEL_BYTEORDER_H
#define SORVEL_BYTEORDER_H

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace sorvel {

template <typename T>
inline void StoreLittleEndian(uint8_t* p, T n) noexcept {
    static_assert(std::is_unsigned_v<T>, "little-endian images are of unsigned values");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(p, &n, sizeof n);
#else
    for (unsigned i = 0; i < sizeof n; ++i) p[i] = static_cast<uint8_t>(n >> (8 * i));
#endif
}

template <typename T>
inline T LoadLittleEndian(const uint8_t* p) noexcept {
    static_assert(std::is_unsigned_v<T>, "little-endian images are of unsigned values");
    T n = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(&n, p, sizeof n);
#else
    for (unsigned i = 0; i < sizeof n; ++i)
        n = static_cast<T>(n | (static_cast<T>(p[i]) << (8 * i)));
#endif
    return n;
}

}  // namespace sorvel

#endif  // SORVEL_BYTEORDER_H
