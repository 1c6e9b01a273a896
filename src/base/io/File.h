#pragma once

#include "base/util/Types.h"

// How a file is opened; any other value opens for reading.
enum FileMode : u32 {
    FileModeRead = 0,   // "rb"
    FileModeWrite = 1,  // "wb": create or replace
    FileModeAppend = 2, // "ab"
};

// An open file handed out by a file loader; the caller owns it, and deleting it closes it.
class File {
public:
    virtual ~File() = default;

    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Bytes read or written, or -1 when the file is not usable.
    virtual i32 read(void* buffer, i32 count) = 0;
    virtual i32 write(const void* buffer, i32 count) = 0;
    virtual i32 seek(i32 position) = 0;
    // The size in bytes, or -1 when it is unknown or beyond the i32 range.
    virtual i32 getSize() = 0;
    // The size in bytes of a file that may pass 2 GiB, or -1 when it is unknown. A file
    // held in memory is never that large.
    virtual i64 getSize64() { return getSize(); }
    virtual bool isEof() = 0;
    // Last-write time in 100-nanosecond intervals since 1 January 1601 (UTC); 0 if unknown.
    virtual u64 getModificationTime() = 0;
    virtual bool hasError() = 0;
    // Finishes the file and tells whether everything written reached its place. A file
    // written in FileModeWrite replaces the previous file only here, and only when every
    // write succeeded, so a failed save never leaves a truncated file behind. Deleting a
    // file that was not closed closes it.
    virtual bool close() = 0;

    FileMode getMode() const { return mode; }
    bool isOpen() const { return open; }
    bool isEncrypted() const { return encrypted; }

protected:
    File() = default;

    FileMode mode = FileModeRead;
    bool open = false;
    bool encrypted = false; // the content came out of an encrypted data archive
};
