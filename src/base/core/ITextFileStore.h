#pragma once

#include <string>
#include <string_view>

// Whole files read and written by path, for the documents of this floor: the file system
// lies above it and registers itself as the current store when it is made. Until then no
// file loader exists, so nothing can be opened anyway.
class ITextFileStore {
public:
    virtual ~ITextFileStore() = default;

    // The bytes of the file at path as far as they can be read (a short read keeps what
    // arrived); false when the file cannot be opened.
    virtual bool readText(const char* path, std::string& text) = 0;
    // Replaces the file at path with text; false unless every byte reached its place, and
    // then the previous file stays and errno holds the system's reason when there is one.
    virtual bool writeText(const char* path, std::string_view text) = 0;

    // The registered store, or a Null one.
    static ITextFileStore& current();
    static void setCurrent(ITextFileStore* store);
};

// Opens nothing.
class NullTextFileStore : public ITextFileStore {
public:
    bool readText(const char*, std::string&) override { return false; }
    bool writeText(const char*, std::string_view) override { return false; }
};
