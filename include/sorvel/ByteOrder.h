// Little-endian images of unsigned integers, as stream buffers and archives hold them.
// The loops compile to single loads and stores on little-endian machines.
#ifndef SORVEL_BYTEORDER_H
#define SORVEL_BYTEORDER_H

#include <cstdint>
#include <type_traits>

namespace sorvel {

template <typename T>
inline void StoreLittleEndian(uint8_t* p, T n) noexcept {
    static_assert(std::is_unsigned_v<T>, "little-endian images are of unsigned values");
    for (unsigned i = 0; i < sizeof n; ++i) p[i] = static_cast<uint8_t>(n >> (8 * i));
}

template <typename T>
inline T LoadLittleEndian(const uint8_t* p) noexcept {
    static_assert(std::is_unsigned_v<T>, "little-endian images are of unsigned values");
    T n = 0;
    for (unsigned i = 0; i < sizeof n; ++i) n = static_cast<T>(n | (static_cast<T>(p[i]) << (8 * i)));
    return n;
}

}  // namespace sorvel

#endif  // SORVEL_BYTEORDER_H
