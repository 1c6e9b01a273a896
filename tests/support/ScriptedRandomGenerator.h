#pragma once

#include "platform/crypto/IRandomGenerator.h"

#include <cstdint>
#include <cstring>
#include <vector>

// Hands out fixed bytes in order, for reproducible keys and nonces; fails when they run out.
class ScriptedRandomGenerator : public IRandomGenerator {
public:
    explicit ScriptedRandomGenerator(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    bool generate(void* output, std::size_t length) override {
        if (length > bytes_.size() - at_) return false;
        if (length > 0) std::memcpy(output, bytes_.data() + at_, length);
        at_ += length;
        return true;
    }

    std::size_t remaining() const { return bytes_.size() - at_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t at_ = 0;
};
