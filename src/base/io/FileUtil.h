#pragma once

#include "base/util/Types.h"

#include <memory>
#include <string>
#include <vector>

// Native file and folder operations outside the file layer. Paths use '/' separators.
// Failures are reported through the results; nothing is logged.

enum PathType : u32 {
    PathTypeNone = 0, // missing, or neither a regular file nor a folder (device, pipe, socket)
    PathTypeFile = 1,
    PathTypeDirectory = 2,
};

struct DirectoryEntry {
    std::string name; // without its folder
    PathType type = PathTypeNone;
};

// Symbolic links are followed; names beginning with '.' are ordinary names here.
PathType getPathType(const std::string& path);

// Last-write time of a file or folder in 100-nanosecond intervals since 1 January 1601
// (UTC); 0 when it cannot be read.
u64 getFileModificationTime(const std::string& path);
// The same conversion for a time read from the system.
u64 toFileTime(i64 unixSeconds, i64 nanoseconds);

// Appends the files and folders of folder sorted by name (byte order), without names
// beginning with '.' and without entries of other kinds. A missing folder adds nothing.
void listDirectory(const std::string& folder, std::vector<DirectoryEntry>& entries);

// Reads a whole regular file into a new buffer of its size plus extra bytes (the extra
// bytes are not initialised). False, with nothing allocated, when the file cannot be opened
// or read completely.
bool readFileContents(const std::string& path, std::unique_ptr<u8[]>& buffer, u32 extra, u32& size);

// The path with its symbolic links and ".." resolved by the system; empty when it does not
// exist.
std::string realPathOf(const std::string& path);
// realPathOf of the nearest folder above path that exists (the current folder for a
// relative path without one); empty when there is none.
std::string realPathOfNearestFolder(std::string path);

// Creates one folder (its parent must exist). True when created or already a folder.
bool createDirectory(const std::string& path);

// Creates a folder and every missing folder above it. False when one cannot be made, with
// reason saying why (the system's text, after the folder's name when that is not path).
bool createDirectories(const std::string& path, std::string& reason);

// Deletes a folder with everything in it, without following symbolic links. Refuses (false)
// the empty path, the root, the home folder, a symbolic link, and anything that does not
// lie inside a folder the program owns (see OwnedFolders.h), by name or by real location.
bool deleteDirectory(const std::string& path);

// Copies a regular file through a temporary file beside the target, so that a failed copy
// never damages an existing target. Without overwrite an existing target is left alone and
// the result is false; the check and the move into place are one atomic step.
bool copyPlainFile(const std::string& source, const std::string& target, bool overwrite);

// Logs that a file could not be written: "Error: Can't write <what> '<path>': <reason>\n", the
// reason being the system's text for error (a general one when error is 0).
void logWriteFailure(const char* what, const std::string& path, int error);

// Creates a new empty hidden file in the folder of target for writing its replacement;
// returns the open descriptor (or -1) and the temporary file's path.
int createTemporaryFileBeside(const std::string& target, std::string& temporaryPath);

// Moves a finished temporary file to target (only when target does not exist, without
// replace) and makes the move durable; on failure the temporary file is removed.
bool moveTemporaryFileIntoPlace(const std::string& temporaryPath, const std::string& target,
                                bool replace);
