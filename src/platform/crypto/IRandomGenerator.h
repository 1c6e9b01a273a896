#pragma once

#include <cstddef>

// A source of random bytes for keys, scalars and nonces.
class IRandomGenerator {
public:
    virtual ~IRandomGenerator() = default;
    // Fills the whole buffer or returns false; never hands back weaker bytes.
    virtual bool generate(void* output, std::size_t length) = 0;
};
