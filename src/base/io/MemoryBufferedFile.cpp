/*
 * Reads copy out of the owned block, and the one position that read and seek move stays between 0
 * and size.
 */
#include "base/io/MemoryBufferedFile.h"

#include <algorithm>
#include <cstring>

MemoryBufferedFile::MemoryBufferedFile(std::unique_ptr<u8[]> block, u32 blockSize)
    : data(std::move(block)), size(blockSize) {
    open = data != nullptr;
}

i32 MemoryBufferedFile::read(void* buffer, i32 count) {
    if (!data || count < 0) return -1;
    // Position never passes size, so the subtraction cannot wrap. With size 10 and position 8, a
    // request for 5 copies 2 bytes; at the end it returns 0.
    const u32 n = std::min(static_cast<u32>(count), size - position);
    if (n > 0) std::memcpy(buffer, data.get() + position, n);
    position += n;
    return static_cast<i32>(n);
}

i32 MemoryBufferedFile::write(const void*, i32) { return 0; }

i32 MemoryBufferedFile::seek(i32 requested) {
    position = requested < 0 ? 0 : std::min(static_cast<u32>(requested), size);
    return static_cast<i32>(position);
}

i32 MemoryBufferedFile::getSize() { return static_cast<i32>(size); }

bool MemoryBufferedFile::isEof() { return position >= size; }

u64 MemoryBufferedFile::getModificationTime() { return 0; }

bool MemoryBufferedFile::hasError() { return !open; }

bool MemoryBufferedFile::close() { return true; }
