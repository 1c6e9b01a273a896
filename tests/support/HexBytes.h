/*
 * Converts bytes to lowercase hexadecimal text and back, two digits per byte with the high half
 * first.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Byte strings written as hexadecimal text, as published test vectors give them.

inline std::vector<std::uint8_t> fromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    // Stopping at i + 1 drops an odd last digit: "abc" gives the single byte 0xab.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::string toHex(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) {
        // 0x3f gives '3' from the shift, then 'f' from the mask.
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 15];
    }
    return hex;
}

inline std::string toHex(const std::vector<std::uint8_t>& bytes) {
    return toHex(bytes.data(), bytes.size());
}
