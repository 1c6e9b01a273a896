#pragma once

#include "platform/crypto/IRandomGenerator.h"

// The operating system's generator (getrandom). Safe from any thread. getInstance() is the
// process-wide generator, created on first use.
class OsRandomGenerator : public IRandomGenerator {
public:
    static OsRandomGenerator& getInstance();

    bool generate(void* output, std::size_t length) override;
};
