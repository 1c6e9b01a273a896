#include "base/3d/opengl/GLDriverHeap.h"

#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

void fixHeapThresholdsForDriver() {
#if defined(__GLIBC__)
    // glibc's adaptive mmap threshold stops at 32 MiB on 64-bit systems and keeps the trim
    // threshold at twice the mmap threshold.
    constexpr int MmapThreshold = 32 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, MmapThreshold);
    mallopt(M_TRIM_THRESHOLD, 2 * MmapThreshold);
#endif
}
