#pragma once

#include <string>

// Path text helpers: no file system access except the current folder in makeAbsolutePath.
// Paths use '/' as separator; only a network path keeps its two leading backslashes.

// Every '\\' becomes '/'; a result longer than one character that begins with two slashes
// gets its two leading backslashes back.
std::string normalizePath(const std::string& path);
void normalizePathInPlace(std::string& path);

// The path up to and including its last '/'; empty when there is none.
void getDirectoryPart(const std::string& path, std::string& out);
// The part after the last '/'; the whole path when there is none.
void getFileNamePart(const std::string& path, std::string& out);

// Applies the leading "../" groups of relative to base (a folder, normally ending in '/')
// and appends the rest: "a/b/c/" and "../x" give "a/b/x". Climbing past the start of base
// leaves the rest of relative alone.
void resolveRelativePath(const std::string& base, const std::string& relative, std::string& out);

// The absolute form of path (joined to the current folder when relative) with "." and
// ".." resolved by text alone, duplicate and trailing '/' dropped; "/" for the root.
// Symbolic links are not looked at.
std::string makeAbsolutePath(const std::string& path);

// Whether path equals folder or lies below it; both in makeAbsolutePath form.
bool isPathInsideFolder(const std::string& path, const std::string& folder);

// Whether a relative path climbs above its starting folder through ".." at some point
// ("a/../../b" does, "a/../b" does not).
bool climbsAboveStart(const std::string& relative);
