#pragma once

#include <string>

// The process-wide set of folders the program owns (its base folder, the profile folder):
// the only places where folders are deleted and where the file layer writes by absolute
// path. Safe to use from any thread.

void addOwnedFolder(const std::string& path);

// Whether path (made absolute by text alone) equals or lies below an owned folder.
bool isInsideOwnedFolder(const std::string& path);

// Whether path lies inside an owned folder by its text and, when existing (the path itself
// or the folder that will hold it) exists, by the real location of existing, so that
// neither ".." nor a symbolic link leads outside.
bool staysInsideOwnedFolders(const std::string& path, const std::string& existing);
