#pragma once

#include "base/io/MemoryBufferedFile.h"

#include <minizip/unzip.h>

// One ZIP entry, read and decompressed whole when it is built. Mode read, not encrypted.
class ZIPFile : public MemoryBufferedFile {
public:
    // Entry names of this many bytes or more are never found.
    static constexpr std::size_t NameLimit = 256;

    // Reads the reader's current entry; the file is open only when the entry was read whole
    // and intact. The file does not keep the reader.
    explicit ZIPFile(unzFile reader);

private:
    struct Content {
        std::unique_ptr<u8[]> data;
        u32 size = 0;
    };

    explicit ZIPFile(Content content);
    static Content readCurrentEntry(unzFile reader);
};
