#pragma once

// The bytes that a test's process has allocated and not freed: what the sanitizer's allocator
// counts when it runs, else what malloc counts.

#include <cstddef>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer's allocator interface, whose header GCC does not ship.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

inline size_t bytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}
