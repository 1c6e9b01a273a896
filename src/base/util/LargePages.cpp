#include "base/util/LargePages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

constexpr std::size_t hugePageBytes = std::size_t{2} << 20;

} // namespace

void reserveOnLargePages(std::vector<u8>& buffer, std::size_t bytes) {
    if (buffer.capacity() >= bytes) return;
    buffer.reserve(bytes);
    adviseLargePages(buffer.data(), bytes);
}

void adviseLargePages(const void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes < hugePageBytes) return;
    // The advice covers whole pages; a large block has a mapping of its own, whose first page
    // also holds the allocator's header.
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(data);
    const uintptr_t start = first & ~(page - 1);
    const uintptr_t end = (first + bytes + page - 1) & ~(page - 1);
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}
