/*
 * Tests for SSE2 on x86 builds and accepts the processor on others.
 */
#include "launcher/ProcessorCheck.h"

#include "base/io/Platform.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>

namespace {

bool hasSse2() {
    // Leaf 1 holds the feature bits; without it the answer is no.
    if (__get_cpuid_max(0, nullptr) < 1) return false;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(1, eax, ebx, ecx, edx);
    return (edx & bit_SSE2) != 0;
}

} // namespace

bool isProcessorSupported() {
    return is64BitWindows() || hasSse2();
}
#else
bool isProcessorSupported() {
    return true;
}
#endif
