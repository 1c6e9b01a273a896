#pragma once

#include <string>

class File;

// Where the pieces of one run go: to each target that is set.
struct PreprocessorOutput {
    std::string* text = nullptr;
    File* file = nullptr;
};
