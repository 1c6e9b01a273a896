#pragma once

#include "base/util/Types.h"

#include <cstddef>
#include <random>
#include <vector>

using Bytes = std::vector<u8>;

// The same pseudo-random bytes on every run, so that runs compare.
inline Bytes randomBytes(std::size_t size) {
    std::mt19937 engine(1);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<u8>(engine() >> 24);
    return bytes;
}
