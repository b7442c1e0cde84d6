// The processor path of the whole suite: the one place that asks what the
// processor offers and chooses the level every vector routine, the
// library's and the programs', takes. Not installed: programs of one's own
// get the library's routines at the level the suite chooses.
//
// The levels are ordered: scalar (plain C++, the reference every vector
// routine keeps beside it), sse2 (16-byte vectors, the baseline of every
// x86-64 processor) and avx2 (32-byte vectors, with FMA and the SSSE3 and
// SSE4 instructions every such processor has). A routine takes the best of
// its ways that is not above the level; every level writes the same bytes.
//
// PM_SIMD=scalar|sse2|avx2 in the environment lowers the level, for tests
// and comparisons. A level above the processor's is taken as the
// processor's own, without a message, as is any other value: asking for
// a faster path than the machine has cannot make it run one it lacks.
#pragma once

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
// This build has the x86 vector routines: SSE2 ones compiled for the
// baseline, AVX2 ones for functions marked PM_TARGET_AVX2.
#define PM_SIMD_X86 1
#include <immintrin.h>
#define PM_TARGET_AVX2 __attribute__((target("avx2,fma")))
#endif

#include <atomic>

namespace pm_simd {

enum class level : int { scalar = 0, sse2 = 1, avx2 = 2 };

// The highest level the processor runs and this build has (asked once).
level processor_level();

// "scalar", "sse2" or "avx2".
const char* name(level l);

namespace detail {
// The chosen level, or -1 before the first question.
extern std::atomic<int> chosen;
int choose();
}  // namespace detail

// The level the vector routines take: the processor's, or the lower one
// PM_SIMD names. Read once; after that, one load.
inline level current() {
    const int l = detail::chosen.load(std::memory_order_relaxed);
    return static_cast<level>(l >= 0 ? l : detail::choose());
}

// Makes `wanted` the level from now on, lowered to the processor's, and
// returns the level taken: for tests that run each routine at every level.
level set(level wanted);

}  // namespace pm_simd
