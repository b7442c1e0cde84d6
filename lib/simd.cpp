// The processor path: what the processor offers, asked once, and the level
// PM_SIMD may lower it to.
#include "simd.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace pm_simd {

namespace detail {
std::atomic<int> chosen{-1};

int choose() {
    level l = processor_level();
    if (const char* wanted = std::getenv("PM_SIMD")) {
        const std::string_view w(wanted);
        for (level named : {level::scalar, level::sse2, level::avx2})
            if (w == name(named)) l = std::min(l, named);
    }
    chosen.store(static_cast<int>(l), std::memory_order_relaxed);
    return static_cast<int>(l);
}
}  // namespace detail

level processor_level() {
#if defined(PM_SIMD_X86)
    // The compiler's cpuid reading also checks that the system saves the
    // 32-byte registers.
    static const level l = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? level::avx2
                           : __builtin_cpu_supports("sse2")                                ? level::sse2
                                                                                           : level::scalar;
    return l;
#else
    return level::scalar;
#endif
}

const char* name(level l) {
    switch (l) {
        case level::sse2: return "sse2";
        case level::avx2: return "avx2";
        case level::scalar: break;
    }
    return "scalar";
}

level set(level wanted) {
    const level l = std::min(wanted, processor_level());
    detail::chosen.store(static_cast<int>(l), std::memory_order_relaxed);
    return l;
}

}  // namespace pm_simd
