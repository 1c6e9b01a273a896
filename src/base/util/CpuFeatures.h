#pragma once

// Whether the processor runs AVX2, asked once; false off x86-64.
inline bool cpuRunsAvx2() {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2;
#else
    return false;
#endif
}
