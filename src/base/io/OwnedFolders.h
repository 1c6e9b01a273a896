#pragma once

#include <string>

// The process-wide set of folders the program owns (its base folder, the profile folder):
// the only places where folders are deleted, where the file layer writes by absolute path,
// and where files that scripts name are read. Safe to use from any thread.

void addOwnedFolder(const std::string& path);

// Whether path (made absolute by text alone) equals or lies below an owned folder.
bool isInsideOwnedFolder(const std::string& path);

// Whether path lies inside an owned folder by its text and, when existing (the path itself
// or the folder that will hold it) exists, by the real location of existing, so that
// neither ".." nor a symbolic link leads outside.
bool staysInsideOwnedFolders(const std::string& path, const std::string& existing);

enum class FilePlaceKind : unsigned {
    Inside,  // there is something at the path, and it lies inside an owned folder
    Missing, // nothing is at the path; the nearest folder above it that exists lies inside
    Outside, // anything else, whether or not something is there
};

struct FilePlace {
    FilePlaceKind kind = FilePlaceKind::Missing;
    std::string real; // of an Inside path: the place the system resolves it to
};

// The one check of a file that a script names, or that a file it loads names in turn:
// path (a relative one starts in the current folder) must lie inside an owned folder by its
// text and by the place the system resolves it to, symbolic links and ".." included. The
// caller then opens real, so that what was checked is what is opened. An empty path names
// nothing (Missing).
FilePlace findReadablePlace(const std::string& path);
// The same of path, or, when nothing is there, of the path that matches it without regard
// to case (CaseInsensitivePath.h), as the file layer reads game data made on Windows.
FilePlace findReadablePlaceNoCase(const std::string& path);

// Why a read of an Outside path fails.
inline constexpr char OutsideReadReason[] = "outside the program and profile folders";

// Logs "Error: Can't read '<path>': " OutsideReadReason "\n" in one piece, so that no other
// thread's text lands inside the line.
void logOutsideRead(const std::string& path);
