#pragma once

#include <string>

// Game data made on Windows names files without regard to case. When a path does not exist
// as written, this finds the entry each missing piece names in its folder, ignoring ASCII
// case ("Data/MAP.xml" finds "data/map.xml"). Folder listings are cached per folder and
// read again once when a lookup misses, so new files are found. Safe to use from any thread.
//
// Fills found and returns true when the whole path exists after matching; false otherwise.
// Where several names match, the first in byte order wins.
bool findPathNoCase(const std::string& path, std::string& found);
