// Included (x86-64 only) after a source's other headers: the functions defined after it in
// that source are compiled for AVX2, and must only be called where the processor runs it.
// A clang build ends the region with Avx2TargetEnd.h.

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif
