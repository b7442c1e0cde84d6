// jitter's random numbers: the C library's srandom/random sequence made
// without a call and a lock per number, and the remainder by the window
// span without a divide.
#pragma once

#include <array>
#include <cstdint>

namespace jitter {

// The sequence that glibc's random() gives after srandom(seed), number for
// number: its default generator, additive feedback on 31 words,
// r[i] = r[i - 31] + r[i - 3] (mod 2^32), each result r[i] >> 1. srandom
// fills the 31 words from the seed with the Park-Miller "minimal standard"
// steps, 16807 * r (mod 2^31 - 1), and throws the first 310 results away.
class random_stream {
public:
    explicit random_stream(unsigned seed) {
        if (seed == 0) seed = 1;
        // The words hold signed 32-bit values, so a seed of 2^31 or more
        // starts the steps from a negative number, as in the library.
        int32_t word = static_cast<int32_t>(seed);
        state_[0] = static_cast<uint32_t>(word);
        for (size_t i = 1; i < degree; ++i) {
            // 16807 * word (mod 2^31 - 1) without overflowing 31 bits.
            const int32_t hi = word / 127773;
            const int32_t lo = word % 127773;
            word = 16807 * lo - 2836 * hi;
            if (word < 0) word += 2147483647;
            state_[i] = static_cast<uint32_t>(word);
        }
        for (int i = 0; i < 10 * static_cast<int>(degree); ++i) next();
    }

    // The next number, 0 to 2^31 - 1.
    uint32_t next() {
        const uint32_t value = state_[front_] += state_[rear_];
        front_ = front_ + 1 == degree ? 0 : front_ + 1;
        rear_ = rear_ + 1 == degree ? 0 : rear_ + 1;
        return value >> 1;
    }

private:
    static constexpr size_t degree = 31;     // words of state
    static constexpr size_t separation = 3;  // distance of the two taps
    std::array<uint32_t, degree> state_{};
    size_t front_ = separation;
    size_t rear_ = 0;
};

// x mod d for every 32-bit x, d fixed and at least 1, by two multiplications
// with the precomputed fraction ceil(2^64 / d) (Lemire, Kaser and Kurz,
// "Faster remainder by direct computation", 2019): the low 64 bits of
// x * fraction are the fractional part of x / d, and times d its top 64
// bits are the remainder.
class fixed_modulus {
public:
    explicit fixed_modulus(uint32_t d) : d_(d), fraction_(UINT64_MAX / d + 1) {}
    uint32_t operator()(uint32_t x) const {
        __extension__ using u128 = unsigned __int128;
        const uint64_t low = fraction_ * x;
        return static_cast<uint32_t>((static_cast<u128>(low) * d_) >> 64);
    }

private:
    uint64_t d_;
    uint64_t fraction_;
};

}  // namespace jitter
