// Included (x86-64 only) after a source's other headers: the functions defined after it in
// that source are compiled for AVX-512 F, and must only be called where the processor runs
// it. A clang build ends the region with Avx512TargetEnd.h.

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC target("avx512f")
// GCC 12's AVX-512 insert and unpack intrinsics merge into an undefined register, which it
// then warns about where they are inlined.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
