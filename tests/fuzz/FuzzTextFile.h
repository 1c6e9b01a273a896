/*
 * Serves reads out of its own copy of the text, through one position that read advances and seek
 * sets.
 */
#pragma once

// A read-only file over a text held in memory, for harnesses whose code reads through the
// file system.

#include "base/io/File.h"

#include <algorithm>
#include <cstring>
#include <string>

class FuzzTextFile : public File {
public:
    explicit FuzzTextFile(const std::string& text) : text(text) { open = true; }
    // A read near the end gives only what is left: at position 8 of 10 bytes, a count of 4 gives
    // 2.
    i32 read(void* buffer, i32 count) override {
        const i32 n = std::min<i32>(count, static_cast<i32>(text.size() - position));
        std::memcpy(buffer, text.data() + position, static_cast<size_t>(n));
        position += static_cast<size_t>(n);
        return n;
    }
    i32 write(const void*, i32) override { return -1; }
    i32 seek(i32 to) override {
        // A target past the end lands on the end.
        return static_cast<i32>(position = std::min<size_t>(static_cast<size_t>(to), text.size()));
    }
    i32 getSize() override { return static_cast<i32>(text.size()); }
    bool isEof() override { return position == text.size(); }
    u64 getModificationTime() override { return 0; }
    bool hasError() override { return false; }
    bool close() override { return true; }

private:
    std::string text;
    size_t position = 0;
};
