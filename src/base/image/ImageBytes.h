#pragma once

#include "base/util/Types.h"

#include <cstdlib>
#include <memory>

// A byte buffer from std::malloc, as image pixels are handed out; freed with std::free.
struct FreeImageBytes {
    void operator()(u8* bytes) const { std::free(bytes); }
};
using ImageBytes = std::unique_ptr<u8, FreeImageBytes>;
