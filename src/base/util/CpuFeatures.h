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

// Whether the processor runs AVX-512 F and BW, asked once; false off x86-64.
inline bool cpuRunsAvx512() {
#if defined(__x86_64__)
    static const bool avx512 =
        __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
    return avx512;
#else
    return false;
#endif
}

// Whether the processor runs AVX-512 F, BW and VBMI (byte permutes), asked once; false off x86-64.
inline bool cpuRunsAvx512Vbmi() {
#if defined(__x86_64__)
    static const bool vbmi = cpuRunsAvx512() && __builtin_cpu_supports("avx512vbmi") != 0;
    return vbmi;
#else
    return false;
#endif
}
