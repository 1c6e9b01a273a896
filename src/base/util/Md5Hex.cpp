/*
 * Writes each digest byte as two characters, high nibble first, so 0x0a gives "0a" and keeps its
 * leading zero.
 */
#include "base/util/Md5Hex.h"

std::unique_ptr<char[]> md5DigestToHex(const Md5Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    auto text = std::make_unique<char[]>(digest.size() * 2 + 1);
    for (size_t i = 0; i < digest.size(); ++i) {
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 15];
    }
    text[digest.size() * 2] = '\0';
    return text;
}
