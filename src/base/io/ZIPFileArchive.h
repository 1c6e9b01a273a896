#pragma once

#include "base/io/FileArchive.h"

#include <minizip/unzip.h>

#include <mutex>
#include <string>
#include <unordered_map>

// A ZIP archive (read through minizip). Entry names match with ASCII letters folded to upper
// case and all other bytes exact; names of 256 bytes or more are never found. When several
// entries match a name, the first in the central directory wins.
class ZIPFileArchive : public FileArchive {
public:
    // Opens the archive and indexes its central directory at once.
    explicit ZIPFileArchive(const char* path);
    ~ZIPFileArchive() override;

    bool isOpen() const override;
    File* openFile(const char* name) override;
    bool fileExists(const char* name) const override;
    bool getInfo(u32& first, u32& kind, u64& value) const override;

private:
    void buildIndex(const char* path);
    const unz64_file_pos* findEntry(const char* name) const;

    unzFile reader = nullptr;
    // Folded name -> the entry's place in the central directory. Read-only once built, so
    // lookups need no lock; one scan keeps opening every entry of a large archive linear.
    std::unordered_map<std::string, unz64_file_pos> index;
    std::mutex readerLock; // the reader has one current entry
};
