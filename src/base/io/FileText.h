#pragma once

#include <string>

// The whole contents of a file opened through the file system, or empty when it cannot be
// opened.
std::string readFileText(const std::string& fileName);
