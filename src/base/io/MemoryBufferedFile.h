#pragma once

#include "base/io/File.h"

#include <memory>

// A read-only file over a memory block it owns: an archive entry read whole. An empty
// entry still has a (zero-length) block; without a block the file is not open.
class MemoryBufferedFile : public File {
public:
    MemoryBufferedFile(std::unique_ptr<u8[]> data, u32 size);

    i32 read(void* buffer, i32 count) override;
    i32 write(const void* buffer, i32 count) override;
    // Moves to min(position, size) and returns the new position.
    i32 seek(i32 position) override;
    i32 getSize() override;
    bool isEof() override;
    u64 getModificationTime() override;
    bool hasError() override;
    bool close() override;

protected:
    std::unique_ptr<u8[]> data;
    u32 size = 0;
    u32 position = 0;
};
