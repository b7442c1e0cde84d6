// Each byte with its bit order reversed: the bitmap library's packed rows
// hold the first pixel in the most significant bit, and this table turns a
// byte of them into one with the first pixel in the least significant bit
// (and back). Header-only and not installed.
#pragma once

#include <array>
#include <cstddef>

inline constexpr std::array<unsigned char, 256> pm_bit_mirror = [] {
    std::array<unsigned char, 256> t{};
    for (size_t v = 0; v < 256; ++v) {
        unsigned m = 0;
        for (unsigned b = 0; b < 8; ++b)
            if (v & (1u << b)) m |= 0x80u >> b;
        t[v] = static_cast<unsigned char>(m);
    }
    return t;
}();
