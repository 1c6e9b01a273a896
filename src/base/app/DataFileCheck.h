#pragma once

#include <string>

class Properties;

// Name of the list of data files and their checksums, read through the file system.
constexpr const char* DataFileListName = "crc_files.xml";

// Compares the data files below basePath with the CRC-64 values of "crc_files.xml"
// (root "files", one "file" element per data file with the attributes "filename" and
// "crc64"). False, with an "Error: " line in the log, when the list cannot be read or a
// file differs; a line after it says how a game's maker writes the list again. Files that
// cannot be opened, and files whose checksum is 0, are skipped.
bool checkDataFiles(const std::string& basePath);
// The same over a list already read.
bool checkDataFileList(Properties& list, const std::string& basePath);

// A line saying that the game folder basePath (the program's folder, or the one above its x86
// folder) holds no file of that name.
std::string describeMissingGameFile(const std::string& basePath, const char* name);

// The CRC-64 of a whole file as 16 lower-case hex digits; false when it cannot be read.
bool computeFileCrc64(const std::string& path, std::string& hexDigits);
