// Ends the region that Avx512TargetBegin.h began; GCC's target stays to the end of the source.

#if defined(__clang__)
#pragma clang attribute pop
#endif
