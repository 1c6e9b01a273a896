/*
 * Checks a file that lives in a block of memory: reads stop at its end, seeks are clamped to its
 * range, and writes store nothing. It also separates an empty block, which is a valid file, from a
 * missing one, which reports errors.
 */
#include "base/io/MemoryBufferedFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>

namespace {

std::unique_ptr<MemoryBufferedFile> makeFile(u32 size) {
    auto data = std::make_unique<u8[]>(size);
    // The byte at position n is n, so a read's content shows where it began.
    std::iota(data.get(), data.get() + size, u8{0});
    return std::make_unique<MemoryBufferedFile>(std::move(data), size);
}

TEST(MemoryBufferedFile, ReadsStopAtTheEndAndSeeksAreClamped) {
    auto file = makeFile(100);
    ASSERT_TRUE(file->isOpen());
    EXPECT_FALSE(file->isEof());
    EXPECT_EQ(file->seek(95), 95);
    u8 buffer[10] = {};
    EXPECT_EQ(file->read(buffer, 10), 5);
    EXPECT_EQ(buffer[0], 95);
    EXPECT_EQ(buffer[4], 99);
    EXPECT_EQ(file->read(buffer, 10), 0);
    EXPECT_TRUE(file->isEof());
    // seek returns the position reached, so 1000 ends up at 100 and -5 at 0.
    EXPECT_EQ(file->seek(1000), 100);
    EXPECT_EQ(file->seek(-5), 0);
    EXPECT_EQ(file->getSize(), 100);
    EXPECT_EQ(file->read(buffer, -1), -1);
}

TEST(MemoryBufferedFile, IsReadOnlyAndTimeless) {
    auto file = makeFile(4);
    const u8 bytes[2] = {7, 7};
    EXPECT_EQ(file->write(bytes, 2), 0);
    u8 buffer[4];
    EXPECT_EQ(file->read(buffer, 4), 4);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(file->getModificationTime(), 0u);
    EXPECT_FALSE(file->hasError());
    EXPECT_EQ(file->getMode(), FileModeRead);
    EXPECT_FALSE(file->isEncrypted());
}

TEST(MemoryBufferedFile, EmptyBlockIsOpenAndMissingBlockIsNot) {
    // An array of length 0 still has a non-null pointer, and that sets it apart from the missing
    // block below.
    auto empty = makeFile(0);
    EXPECT_TRUE(empty->isOpen());
    EXPECT_TRUE(empty->isEof());
    u8 byte;
    EXPECT_EQ(empty->read(&byte, 1), 0);

    MemoryBufferedFile missing(nullptr, 0);
    EXPECT_FALSE(missing.isOpen());
    EXPECT_TRUE(missing.hasError());
    EXPECT_EQ(missing.read(&byte, 1), -1);
}

} // namespace
